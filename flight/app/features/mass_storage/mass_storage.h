/* Mass storage: the media storages under "/data/ftp" (the internal one, and the external ones
 * that the storage client announces by files in "/tmp/run/pemloclient"), their product folders,
 * free space and media counts, the run's media list, and every change posted to the behaviour.
 * It has no delete operation. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "behaviour.h"

#define MASS_STORAGE_ROOT "/data/ftp"
#define MASS_STORAGE_CLIENT_FOLDER "/tmp/run/pemloclient"
#define MASS_STORAGE_INTERNAL_NAME "internal"
#define MASS_STORAGE_NAME_SIZE 255
#define MASS_STORAGE_PATH_MAX 1023
#define MASS_STORAGE_STACK 65536
#define MASS_STORAGE_POLL_MS 200
/* Full below this much free space, MiB. */
#define MASS_STORAGE_INTERNAL_MIN_MB 1
#define MASS_STORAGE_EXTERNAL_MIN_MB 10

/* Messages to the behaviour (sender 8), each with one storage record. */
enum {
    MASS_STORAGE_MSG_PRESENT = 1,
    MASS_STORAGE_MSG_REMOVED = 2,
    MASS_STORAGE_MSG_FULL_CHANGED = 3,
    MASS_STORAGE_MSG_LISTED = 4,
};

struct SETTINGS_context_t;

extern "C" {

typedef struct MassStorage_info_t {
    uint8_t id; /* 0: the internal storage */
    uint8_t internal;
    uint32_t total; /* MiB */
    uint32_t free;  /* MiB */
    char name[MASS_STORAGE_NAME_SIZE];
    uint8_t full;
    uint8_t previous_full; /* the full flag last reported */
    uint32_t present;
    uint32_t photos;
    uint32_t videos;
} MassStorage_info_t;

static_assert(sizeof(MassStorage_info_t) == 284, "the storage record is 284 bytes");

typedef struct MassStorage_context_t MassStorage_context_t;

/* 0, or -ENOMEM. */
int MassStorage_New(BEHAVIOUR_context_t *behaviour, MassStorage_context_t **context,
                    struct SETTINGS_context_t *settings);
/* 0, or -1 when the thread cannot be created. */
int MassStorage_Start(MassStorage_context_t *context);
/* Ends the thread, even one still waiting for the media component or not yet running. */
int MassStorage_Stop(MassStorage_context_t *context);

/* "/data/ftp/<name>_<id>"; 0, or -ENOENT for an unknown id. */
int MassStorage_id2name(uint8_t id, char *path, size_t room, uint8_t *internal);
/* 1 full, 0 not (message 3 when that changed), -ENOENT, -1 before the thread has run. */
int MassStorage_Check_Full(BEHAVIOUR_context_t *behaviour, uint8_t id);
/* The first storage with room (external above 9 MiB free, internal when allowed with 1 MiB),
 * or -1. */
int MassStorage_Select_Storage(uint8_t internal_allowed);
/* Measures every storage and posts message 4 for each. */
int MassStorage_Send_List(MassStorage_context_t *context);
/* Counts every storage's media; out ends with the internal storage's record. 0 or -1. */
int MassStorage_Get_Media_Count(MassStorage_context_t *context, MassStorage_info_t *out);
/* "<root>/<product folder>/" with media/, volara/, thumb/ and extra (optional) in it. */
void MassStorage_Make_Product_Folders(uint32_t product, const char *root, const char *extra);

/* The media written during the current run: whole paths (at most MASS_STORAGE_PATH_MAX). */
void MassStorage_Run_Media_Add(MassStorage_context_t *context, const char *path);
void MassStorage_Run_Media_Clear(MassStorage_context_t *context);
/* Of the run's media that can still be opened for reading: "mp4" in the name a video, else
 * "raw" a raw, else a photo. */
void MassStorage_Run_Media_Count(MassStorage_context_t *context, uint32_t *photos, uint32_t *videos,
                                 uint32_t *raws);

} // extern "C"
