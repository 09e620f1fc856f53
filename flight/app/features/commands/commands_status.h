/* What became of each state command sent: the link's status callbacks. Each returns 1 to send
 * the frame again, 0 otherwise; the custom value is the retry flag (non-null: retry). */
#pragma once

#include <stdint.h>

#include "qxnetwork/qxnetwork.h"

extern "C" {

int COMMANDS_Common_CommonStateAnyChangedCallback(int32_t buffer_id, uint8_t *data, void *retry,
                                                  eQXNETWORK_CALLBACK_STATUS status);
int COMMANDS_Common_SettingsStateAnyChangedCallback(int32_t buffer_id, uint8_t *data, void *retry,
                                                    eQXNETWORK_CALLBACK_STATUS status);
int COMMANDS_AllStatesCmdCallback(int32_t buffer_id, uint8_t *data, void *retry,
                                  eQXNETWORK_CALLBACK_STATUS status);
int COMMANDS_EndOfSettingsCmdCallback(int32_t buffer_id, uint8_t *data, void *retry,
                                      eQXNETWORK_CALLBACK_STATUS status);
int COMMANDS_DisconnectionCmdCallback(int32_t buffer_id, uint8_t *data, void *retry,
                                      eQXNETWORK_CALLBACK_STATUS status);
int COMMANDS_CommandStatus(eQXNETWORK_CALLBACK_STATUS status, const char *name);

} // extern "C"
