/* The log tags of the flight program's application side. Each tag is a dynamic level
 * "ozl_log_dyn_level_<tag>", defined once per process; a line is written only when its tag's
 * level is at or above the line's level. */
#pragma once

#include "ozl/ozl_log.h"

OZL_LOG_DYN_EXTERN(VOLARA);
OZL_LOG_DYN_EXTERN(ACQCON_MESSAGES);
OZL_LOG_DYN_EXTERN(ACQCON_MESSAGES_PLATFORM);
OZL_LOG_DYN_EXTERN(BEHAVIOUR);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_ACQCON);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_ACQCON_PLATFORM);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_NIMBRAL);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_NIMBRAL_PLATFORM);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_COMMANDS);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_COMMANDS_PLATFORM);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_HAL);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_HAL_PLATFORM);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_MASS_STORAGE);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_MASS_STORAGE_PLATFORM);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_MESSAGES);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_NETWORK);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_NETWORK_PLATFORM);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_SELF);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_SELF_PLATFORM);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_SETTINGS);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_SETTINGS_PLATFORM);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_VISION);
OZL_LOG_DYN_EXTERN(BEHAVIOUR_VISION_PLATFORM);
OZL_LOG_DYN_EXTERN(BLACKBOX);
OZL_LOG_DYN_EXTERN(COMMANDS);
OZL_LOG_DYN_EXTERN(MRL_PLATFORM_INIT);
OZL_LOG_DYN_EXTERN(HAL);
OZL_LOG_DYN_EXTERN(HAL_NIMBRAL);
OZL_LOG_DYN_EXTERN(JPEG_UTILS);
OZL_LOG_DYN_EXTERN(MAIN);
OZL_LOG_DYN_EXTERN(MassStorage);
OZL_LOG_DYN_EXTERN(NAVDATA);
OZL_LOG_DYN_EXTERN(NAV_DATA_MANAGER);
OZL_LOG_DYN_EXTERN(NETWORK);
OZL_LOG_DYN_EXTERN(NETWORK_BLE);
OZL_LOG_DYN_EXTERN(REPORT);
OZL_LOG_DYN_EXTERN(SETTINGS);
OZL_LOG_DYN_EXTERN(SETTINGS_COMMON);
OZL_LOG_DYN_EXTERN(VIDEO_UTILS);
OZL_LOG_DYN_EXTERN(VISION);
OZL_LOG_DYN_EXTERN(rezodadavo);
OZL_LOG_DYN_EXTERN(libHAL);

/* One line under tag at level (1 error, 2 warning, 3 info). */
#define APP_LOG(tag, level, ...)                                                                   \
    do {                                                                                           \
        if (ozl_log_dyn_level_##tag >= (level))                                                    \
            sup_log_msg_nocolor_raw(#tag, (level), __VA_ARGS__);                                   \
    } while (0)

/* The same under a tag given as text, with its level variable. */
#define APP_LOG_AT(level_var, tag_text, level, ...)                                                \
    do {                                                                                           \
        if ((level_var) >= (level))                                                                \
            sup_log_msg_nocolor_raw((tag_text), (level), __VA_ARGS__);                             \
    } while (0)
