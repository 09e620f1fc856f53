/* Settings objects in the object store (type 1, 60 bytes: the header and 40 bytes of data,
 * owner = user number + 1) and their RAM images: the common settings (user -2) and one image
 * per user 0 to 4. Placeholder objects (user -3) keep room in the store. */
#pragma once

#include <stdint.h>

#include "blm_objects.h"

#define MEMSTGS_OBJECT_SIZE 60u
#define MEMSTGS_DATA_SIZE 40u
#define MEMSTGS_USERS 5u
#define MEMSTGS_DUMMY_OBJECTS 6u
#define MEMSTGS_COMMON_USER 0xFFFFFFFEu /* -2 */
#define MEMSTGS_NO_USER 0xFFFFFFFFu     /* -1 */
#define MEMSTGS_DUMMY_USER 0xFFFFFFFDu  /* -3 */
/* Header words of a blank RAM image. */
#define MEMSTGS_BLANK_TYPE 38u
#define MEMSTGS_BLANK_OWNER 0xFFFFu
/* EXTI_SETTINGS_LoadSettings without settings. */
#define EXTI_SETTINGS_NONE (reinterpret_cast<uint8_t *>(0xFFFF))

/* Results of creating and replacing. */
#define MEMSTGS_STORED 1
#define MEMSTGS_WRONG_USER 0
#define MEMSTGS_REFUSED 2

typedef struct BLM_SETTINGS_OBJECT {
    BLM_OBJ_HEADER header;
    uint8_t data[MEMSTGS_DATA_SIZE];
} BLM_SETTINGS_OBJECT;

static_assert(sizeof(BLM_SETTINGS_OBJECT) == MEMSTGS_OBJECT_SIZE, "settings layout");

extern "C" {
extern const uint8_t cEXTICommonDefaultSettings;
extern BLM_SETTINGS_OBJECT MEMSTGS_CommonSettingsObjectStatic;
extern BLM_SETTINGS_OBJECT MEMSTGS_UserSettingsObjectStatic[MEMSTGS_USERS];

OBJ_HANDLE MemStgs_FindFirstSettingsObject(uint32_t user, uint32_t mode);
void MemStgs_InitSettingsObjectStatic(uint32_t user);
void MemStgs_SetUserInSettingsObjectStatic(uint32_t user);
int32_t MemStgs_isStaticSettingsObjectConsistent(uint32_t user);
/* 1 loaded (or a wrong user), 0 none stored. */
int32_t MemStgs_LoadSettingsObject(uint32_t user);
int32_t MemStgs_CreateSettingsObject(uint32_t user);
int32_t MemStgs_ReplaceSettingsObject(OBJ_HANDLE handle, uint32_t user);
int32_t MemStgs_CreateDummySettingsObject(void);
int32_t MemStgs_DeleteDummySettingsObject(void);

BLM_SETTINGS_OBJECT *EXTI_SETTINGS_LoadDefaultSettings(uint32_t user);
void EXTI_SETTINGS_LoadDefaultSettingsForAllUsers(void);
/* The stored data (its handle stays open), the built-in default for -2, or null. */
const uint8_t *EXTI_SETTINGS_GetSettings(uint32_t user);
/* The common RAM data, loaded or defaulted first; EXTI_SETTINGS_NONE for another user. */
uint8_t *EXTI_SETTINGS_LoadSettings(uint32_t user);
/* 1 saved or unchanged, 0 refused or failed, 2 store full. */
int32_t EXTI_SETTINGS_SaveSettings(uint32_t user);
/* 0 nothing to save or saved, 1 failed. */
int32_t EXTI_SETTINGS_SaveAllUserSettings(void);
}
