/* State commands to the phone, from the threads that own the states. Each returns 0 when sent
 * (or when the link is not running: nothing is queued), else the generator's or the send's
 * error. */
#pragma once

#include <stdint.h>

#include "commands.h"
#include "qxnetwork/qxnetwork.h"

extern "C" {

/* 0 or -1000; the retry value non-null asks for a resend after an ack time-out. */
int COMMANDS_Send(COMMANDS_context_t *context, int32_t buffer_id, const uint8_t *frame,
                  int32_t length, void *retry, QXNETWORK_Manager_Callback_t callback, int copy);

/* States 2 and 3 after a 2 are skipped unless forced. */
int COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(COMMANDS_context_t *context, int32_t state,
                                                         int force);
/* Not sent again unless changed or forced. */
int COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged(COMMANDS_context_t *context,
                                                              int32_t mode, int force);
int COMMANDS_Flitter_SendPilotingSettingsStateMaxTiltChanged(COMMANDS_context_t *context,
                                                             float current);
int COMMANDS_Common_CommonSendBatteryState(COMMANDS_context_t *context, uint8_t percent);
int COMMANDS_Common_SettingsSendCountry(COMMANDS_context_t *context, const char *code);
/* An unknown phase or rate goes out as -1. */
int COMMANDS_Common_ChargerSendChargingInfo(COMMANDS_context_t *context, int32_t phase,
                                            int32_t rate, uint8_t intensity,
                                            uint8_t full_charging_time);

} // extern "C"
