/* Version converters of the stored objects: the store calls them for a paired-device record
 * (type 4, current version 15) or a settings object (type 1, version 1) stored by an older
 * stack. One converter per version step; records of version 0 and settings of version 0
 * cannot be converted and are removed. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "blm_objects.h"

#define BLM_USER_OBJECT_VERSION 15u
#define BLM_USER_OBJECT_CONVERTERS 15u

extern "C" {
/* The image of the next version (malloc'd, the caller frees), or null. */
typedef uint8_t *(*BLM_OBJECT_CONVERTER)(const uint8_t *image);

extern const BLM_OBJECT_CONVERTER cUserObjectConverters[BLM_USER_OBJECT_CONVERTERS];
extern const BLM_OBJECT_CONVERTER cOptionsObjectConverters[];
/* The allocation of new images; a test may put a failing one in its place. */
extern void *(*BLM_ObjectsVersions_Alloc)(size_t size);

/* Registers the user and settings callbacks with the store. */
void BLM_ObjectsVersions_RegisterConverters(void);
uint32_t BLM_ObjectsVersions_UserVersion(void);
uint32_t BLM_ObjectsVersions_SettingsVersion(void);
/* 0 when current or converted (or left for the next open when memory ran out); for a record
 * that cannot be converted, removed, the handle of its phone object or 0. */
OBJ_HANDLE BLM_ObjectsVersions_ConvertUser(OBJ_HANDLE handle);
/* 0; a settings object that cannot be converted is removed. */
OBJ_HANDLE BLM_ObjectsVersions_ConvertSettings(OBJ_HANDLE handle);

uint8_t *user_object_converter_vers0_to_vers1(const uint8_t *image);
uint8_t *BLM_ObjectsVersions_SettingsConverter_AlignBytes(const uint8_t *image);
}
