/* Settings feature: the user's settings in the JSON configuration (section "network" for the
 * common settings, "Flitter" for the piloting ones) and the product's identity texts. No thread:
 * the behaviour calls it, and it answers with settings messages (sender 5). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "behaviour.h"
#include "json_config.h"

// The tests in json_config_test.cpp pass this same path as the defaults document, which completes
// the user document whenever a key is missing there.
#define SETTINGS_DEFAULTS_FILE "/etc/default-tamber.conf"
#define SETTINGS_USER_FILE "/data/tamber.conf"
#define SETTINGS_HWREV_FILE "/sys/kernel/brdq/hwrev"
// Read as two runs of nine characters, the high half first; a file with fewer than 18 characters
// counts as unreadable.
#define SETTINGS_SERIAL_FILE "/factory/serial.txt"
#define SETTINGS_COMMON_SECTION "network"
#define SETTINGS_PILOTING_SECTION "Flitter"
// Bytes, terminator included, so a posted name has at most 51 characters.
// SETTINGS_Common_CheckProductName keeps at most 32, which fits.
#define SETTINGS_PRODUCT_NAME_SIZE 52
// Characters in one half of the serial number, without the terminator.
#define SETTINGS_SERIAL_HALF 9
// Capacity of accessory_list. The longest list filled in by SETTINGS_Platform_GetAccessoryList has
// two ids.
#define SETTINGS_ACCESSORY_MAX 3

/* Settings messages (sender 5, except MSG_SEND_RC_MAPPING: commands). */
enum {
    MSG_INIT_OK = 1,
    MSG_INIT_FAILED = 2,
    MSG_RESET_DONE = 3,
    MSG_PRODUCT_NAME = 4,
    MSG_PRODUCT_VERSION = 5,
    MSG_SERIAL_HIGH = 6,
    MSG_SERIAL_LOW = 7,
    MSG_MAX_ALTITUDE = 8,
    MSG_MAX_TILT = 12,
    MSG_MAX_PLANE_MODE_ROTATION_SPEED = 14,
    MSG_BANKED_TURN = 16,
    MSG_MAX_VERTICAL_SPEED = 20,
    MSG_MAX_ROTATION_SPEED = 21,
    MSG_MAX_HORIZONTAL_SPEED = 22,
    MSG_CUTOUT = 30,
    // Has no payload. SETTINGS_Platform_SendAll posts it after the five float settings, and the
    // cut-out and banked-turn or plane-mode messages still come after it.
    MSG_SETTINGS_LIST_END = 49,
    // Posted once per list entry with a four-byte id, whereas MSG_SET_ACCESSORY carries a single
    // byte.
    MSG_ACCESSORY_LIST_ENTRY = 50,
    // The Apply functions post the MSG_SET_ ids with the stored value, and the SendAll functions
    // report values under the shorter ids above. MSG_SET_ACCESSORY is the exception, since
    // SETTINGS_Platform_SendAll posts it too.
    MSG_SET_PRODUCT_NAME = 55,
    MSG_SET_MAX_ALTITUDE = 56,
    MSG_SET_MAX_TILT = 60,
    MSG_SET_MAX_PLANE_MODE_ROTATION_SPEED = 61,
    MSG_SET_BANKED_TURN = 63,
    MSG_SET_MAX_VERTICAL_SPEED = 67,
    MSG_SET_MAX_ROTATION_SPEED = 68,
    MSG_SET_MAX_HORIZONTAL_SPEED = 69,
    MSG_SET_CUTOUT = 77,
    MSG_SET_ACCESSORY = 93,
    MSG_SET_COUNTRY_CODE = 109,
    MSG_SET_AUTO_COUNTRY = 110,
    MSG_SEND_COUNTRY_CODE = 111,
    MSG_SEND_AUTO_COUNTRY = 112,
    MSG_SEND_RC_MAPPING = 150,
};

/* Failures of SETTINGS_New. */
enum {
    // SETTINGS_Platform_Init returns this code as well when its own allocation fails; a null
    // context gives -1 there instead.
    SETTINGS_ERR_ALLOC = -999,
    SETTINGS_ERR_CONFIG = -998,
};

extern "C" {

// SETTINGS_Platform_Init allocates this with calloc, so it has to stay plain data for which all
// zero bytes are a valid start.
typedef struct SETTINGS_platform_t {
    // Starts as 0 on hardware 5 and 6 and as 1 on hardware 7. SETTINGS_Platform_SendAll sends its
    // low byte.
    uint32_t accessory;
    uint8_t accessory_fitted;
    uint8_t cutout_mode;
    // Only the first accessory_count entries are meaningful.
    uint32_t accessory_list[SETTINGS_ACCESSORY_MAX];
    uint8_t accessory_count;
    // 13, or 14 on hardware 7 when the colour property is not "black".
    uint32_t product_model;
} SETTINGS_platform_t;

// The Common and Platform functions share this context. Both Init functions read through config
// and post to behaviour, so these two are set before either runs.
typedef struct SETTINGS_context_t {
    int32_t hardware_revision;
    int32_t hardware_version_number;
    /* The QX product identifier, by hardware and nexa variant. */
    uint32_t product_id;
    /* Written by the acquisition control; read by the remote's light actions. */
    uint32_t product_code;
    char hardware_version[16];
    char software_version[16];
    // Holds nine characters and a terminator once SETTINGS_Common_ReadSerialNumber has run,
    // whether they come from the file or from the default.
    char serial_high[50];
    char serial_low[50];
    JsonConfig *config;
    BEHAVIOUR_context_t *behaviour;
    // Null until SETTINGS_Platform_Init has run; functions that depend on it check it and return
    // early.
    SETTINGS_platform_t *platform;
    char product_variant[92];
    char running_mode[92];
    uint8_t settings_modified;
    /* Written by the acquisition control. */
    uint32_t style;
} SETTINGS_context_t;

/* The feature (creation, hardware, versions). */
SETTINGS_context_t *SETTINGS_New(BEHAVIOUR_context_t *behaviour, int *error);
// Takes the address of the caller's pointer and sets that pointer to null, so a repeated call has
// nothing left to delete.
void SETTINGS_Delete(SETTINGS_context_t **context);
int SETTINGS_ReadHardwareRevision(SETTINGS_context_t *context, int32_t *revision);
int SETTINGS_GetHardwareVersion(SETTINGS_context_t *context, char *text, int32_t *number);
int SETTINGS_GetSoftwareVersion(SETTINGS_context_t *context, char *text);

/* Common settings. Buffers are cut to their size and terminated. */
int SETTINGS_Common_Init(SETTINGS_context_t *context);
void SETTINGS_Common_ReadSerialNumber(SETTINGS_context_t *context);
// When the key is missing the buffer keeps its earlier content, so callers start it as an empty
// string.
void SETTINGS_Common_ReadProductName(SETTINGS_context_t *context, char *name, size_t size);
void SETTINGS_Common_ApplyProductName(SETTINGS_context_t *context);
void SETTINGS_Common_WriteProductName(SETTINGS_context_t *context, const char *name);
int SETTINGS_Common_CheckProductName(char *name);
void SETTINGS_Common_SendAll(SETTINGS_context_t *context);
void SETTINGS_Common_ReadCountryCode(SETTINGS_context_t *context, char *code, size_t size);
void SETTINGS_Common_WriteCountryCode(SETTINGS_context_t *context, const char *code);
void SETTINGS_Common_ReadAutoCountry(SETTINGS_context_t *context, uint8_t *value);
void SETTINGS_Common_WriteAutoCountry(SETTINGS_context_t *context, int value);

/* Piloting settings. Writes bring the value into range and leave it in *value. */
int SETTINGS_Platform_Init(SETTINGS_context_t *context);
void SETTINGS_Platform_ReadMaxAltitude(SETTINGS_context_t *context, float *value);
void SETTINGS_Platform_ApplyMaxAltitude(SETTINGS_context_t *context);
void SETTINGS_Platform_WriteMaxAltitude(SETTINGS_context_t *context, float *value);
void SETTINGS_Platform_ReadMaxTilt(SETTINGS_context_t *context, float *value);
void SETTINGS_Platform_ApplyMaxTilt(SETTINGS_context_t *context);
void SETTINGS_Platform_WriteMaxTilt(SETTINGS_context_t *context, float *value);
void SETTINGS_Platform_ReadMaxVerticalSpeed(SETTINGS_context_t *context, float *value);
void SETTINGS_Platform_ApplyMaxVerticalSpeed(SETTINGS_context_t *context);
void SETTINGS_Platform_WriteMaxVerticalSpeed(SETTINGS_context_t *context, float *value);
void SETTINGS_Platform_ReadMaxRotationSpeed(SETTINGS_context_t *context, float *value);
void SETTINGS_Platform_ApplyMaxRotationSpeed(SETTINGS_context_t *context);
void SETTINGS_Platform_WriteMaxRotationSpeed(SETTINGS_context_t *context, float *value);
void SETTINGS_Platform_ReadMaxHorizontalSpeed(SETTINGS_context_t *context, float *value);
void SETTINGS_Platform_WriteMaxHorizontalSpeed(SETTINGS_context_t *context, float *value);
void SETTINGS_Platform_ReadMaxPlaneModeRotationSpeed(SETTINGS_context_t *context, float *value);
void SETTINGS_Platform_ApplyMaxPlaneModeRotationSpeed(SETTINGS_context_t *context);
void SETTINGS_Platform_WriteMaxPlaneModeRotationSpeed(SETTINGS_context_t *context, float *value);
void SETTINGS_Platform_ReadCutOutMode(SETTINGS_context_t *context, uint8_t *value);
void SETTINGS_Platform_ApplyCutOutMode(SETTINGS_context_t *context);
void SETTINGS_Platform_ReadBankedTurnMode(SETTINGS_context_t *context, uint8_t *value);
void SETTINGS_Platform_ApplyBankedTurnMode(SETTINGS_context_t *context);
void SETTINGS_Platform_WriteBankedTurnMode(SETTINGS_context_t *context, uint8_t *value);
void SETTINGS_Platform_ApplyAll(SETTINGS_context_t *context);
void SETTINGS_Platform_Reset(SETTINGS_context_t *context);
void SETTINGS_Platform_SendAll(SETTINGS_context_t *context);
void SETTINGS_Platform_GetAccessoryList(SETTINGS_context_t *context);
void SETTINGS_Platform_InitProductModel(SETTINGS_context_t *context);
uint32_t SETTINGS_Platform_AccessoryToEngineInput(uint8_t accessory);
uint32_t SETTINGS_Platform_AccessoryToConfigState(uint8_t accessory);

} // extern "C"
