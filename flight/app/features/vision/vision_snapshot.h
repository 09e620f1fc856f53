/* Photographs on the vision device: the still-picture thread takes the camera's JPEG frame and
 * the writer thread stores it with its EXIF data and a thumbnail in the internal storage. */
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "jpeg_utils.h"

#define VISION_SNAPSHOT_FORMAT_WORD 0xf03e5335u
#define VISION_SNAPSHOT_WIDTH 640
#define VISION_SNAPSHOT_HEIGHT 480
#define VISION_SNAPSHOT_BUFFERS 3
#define VISION_THUMBNAILER_STACK 4096
#define VISION_THUMBNAIL_FACTOR 8
#define VISION_PICTURE_PAYLOAD 1060
#define VISION_INTERNAL_ROOT "/data/ftp/internal_000"

/* Job results. */
enum {
    VISION_PICTURE_WRITTEN = 0,
    VISION_PICTURE_FAILED = 1,
    VISION_PICTURE_NO_SPACE = 4,
};

struct BEHAVIOUR_context_t;
struct SETTINGS_context_t;

extern "C" {

/* The request of the behaviour thread. */
extern pthread_mutex_t DEV_mutex_snapshot;
extern pthread_cond_t DEV_cond_snapshot;
extern uint8_t DEV_takeSnapshot;
extern uint8_t id_takeSnapshot;

typedef struct VISION_picture_job_t {
    uint8_t storage;
    uint8_t result;
    time_t time;
    const uint8_t *jpeg;
    size_t length;
    uint8_t rotate;
    const char *run_uuid;
    const char *run_date;
    JPEG_UTILS_picture_info_t info;
} VISION_picture_job_t;

/* Steps of the writer for one job: the picture in the internal storage, then its thumbnail.
 * Returns (and stores in the job) its result. */
uint8_t VISION_Write_Job(VISION_picture_job_t *job, struct BEHAVIOUR_context_t *behaviour,
                         uint32_t product);
/* The metadata of a picture taken now (orientation 3 when it must be turned). */
void VISION_Picture_Info(JPEG_UTILS_picture_info_t *info, time_t when, uint8_t rotate,
                         const struct SETTINGS_context_t *settings);
/* Whether this product turns its pictures: hardware 7 in plane-forward flight (flight mode 1,
 * the behaviour's drone state), else accessory 4. */
uint8_t VISION_Picture_Rotated(const struct SETTINGS_context_t *settings, int32_t flight_mode);

} // extern "C"
