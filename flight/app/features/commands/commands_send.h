/* State commands to the phone, from the threads that own the states. Each logs its "Cmd Tx"
 * line and returns 0 when sent (or when the link is not running: nothing is queued), else the
 * generator's or the send's error. Texts longer than their command carries are refused, never
 * cut. */
#pragma once

#include <stdint.h>

#include "commands.h"
#include "qxnetwork/qxnetwork.h"

extern "C" {

/* 0 or -1000; the retry value non-null asks for a resend after an ack time-out. */
int COMMANDS_Send(COMMANDS_context_t *context, int32_t buffer_id, const uint8_t *frame,
                  int32_t length, void *retry, QXNETWORK_Manager_Callback_t callback, int copy);

/* Flitter and MapperFlit, on buffer 14. */
/* Not sent again unless changed or forced. */
int COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged(COMMANDS_context_t *context,
                                                              int32_t mode, int force);
// Has no force argument, unlike the flying mode above, so a caller cannot use one here to insist
// on a repeat.
int COMMANDS_Flitter_SendPilotingStateSoarelPlaneGearBoxChanged(COMMANDS_context_t *context,
                                                                int32_t state);
int COMMANDS_Flitter_SendPilotingStateFlatTrimChanged(COMMANDS_context_t *context);
int COMMANDS_Flitter_SendPilotingStateAutoTakeOffModeChanged(COMMANDS_context_t *context,
                                                             uint8_t state);
// The storage id says which medium the state is about. The V2 form below has no such field and
// carries an error code in its place.
int COMMANDS_Flitter_SendMediaRecordStatePictureStateChanged(COMMANDS_context_t *context,
                                                             int32_t state,
                                                             uint8_t mass_storage_id);
// State and error are both int32_t, so swapped arguments compile without a word; the same holds
// for the event form below.
int COMMANDS_Flitter_SendMediaRecordStatePictureStateChangedV2(COMMANDS_context_t *context,
                                                               int32_t state, int32_t error);
int COMMANDS_Flitter_SendMediaRecordEventPictureEventChanged(COMMANDS_context_t *context,
                                                             int32_t event, int32_t error);
/* The settings' answers carry their bounds after the current value. */
int COMMANDS_Flitter_SendPilotingSettingsStateMaxAltitudeChanged(COMMANDS_context_t *context,
                                                                 float current);
// The caller gives the current value alone, so the bounds that go with it are not the caller's to
// choose.
int COMMANDS_Flitter_SendPilotingSettingsStateMaxTiltChanged(COMMANDS_context_t *context,
                                                             float current);
int COMMANDS_Flitter_SendSpeedSettingsStateMaxPlaneModeRotationSpeedChanged(
    COMMANDS_context_t *context, float current);
int COMMANDS_Flitter_SendSpeedSettingsStateMaxVerticalSpeedChanged(COMMANDS_context_t *context,
                                                                   float current);
// The one setting answer here whose maximum comes from the caller: it has to be the bound that
// applies at the time of the call, along with the current value.
int COMMANDS_Flitter_SendSpeedSettingsStateMaxRotationSpeedChanged(COMMANDS_context_t *context,
                                                                   float current, float maximum);
int COMMANDS_Flitter_SendSpeedSettingsStateMaxHorizontalSpeedChanged(COMMANDS_context_t *context,
                                                                     float current);
int COMMANDS_Flitter_SendSettingsStateCutOutModeChanged(COMMANDS_context_t *context,
                                                        uint8_t enable);
int COMMANDS_Flitter_SendPilotingSettingsStateBankedTurnChanged(COMMANDS_context_t *context,
                                                                uint8_t state);
/* States 2 and 3 after a 2 are skipped unless forced. */
int COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(COMMANDS_context_t *context, int32_t state,
                                                         int force);
// Takes no force argument, so the skipping rule of the flying state above and its override do not
// carry over to alerts.
int COMMANDS_Flitter_SendPilotingStateAlertStateChanged(COMMANDS_context_t *context, int32_t state);
// One call carries one mapping, so a table takes a call for each entry, and the caller sets
// list_flags for each of them. A failure concerns that entry alone, so every result needs a look.
int COMMANDS_MapperFlit_SendButtonMappingItem(COMMANDS_context_t *context, uint16_t uid,
                                              uint8_t product, uint8_t action, uint32_t buttons,
                                              uint8_t list_flags);
// The axis is signed here, while the received entry in COMMANDS_mapper_axis_t keeps it as uint8_t.
// A stored 255 has to be turned back into -1 before it is passed.
int COMMANDS_MapperFlit_SendAxisMappingItem(COMMANDS_context_t *context, uint16_t uid,
                                            uint8_t product, uint8_t action, int8_t axis,
                                            uint32_t buttons, uint8_t list_flags);

/* Common: buffer 14 unless "unacked" (15). */
int COMMANDS_Common_NetworkSendEventDisconnection(COMMANDS_context_t *context, int32_t cause);
int COMMANDS_Common_CommonSendCurrentDate(COMMANDS_context_t *context, const char *date);
int COMMANDS_Common_CommonSendCurrentTime(COMMANDS_context_t *context, const char *time);
int COMMANDS_Common_SettingsSendProductName(COMMANDS_context_t *context, const char *name);
/* Sent again after every ack time-out. */
int COMMANDS_Common_SettingsSendCountry(COMMANDS_context_t *context, const char *code);
int COMMANDS_Common_SettingsSendAutoCountry(COMMANDS_context_t *context, uint8_t automatic);
// The serial number travels as two commands, this half and the low one. Each can fail by itself,
// so one result of 0 does not mean that the phone has the whole number.
int COMMANDS_Common_SettingsSendProductSerialHigh(COMMANDS_context_t *context, const char *high);
int COMMANDS_Common_SettingsSendProductSerialLow(COMMANDS_context_t *context, const char *low);
// Both texts share one command, so if either is too long neither is sent.
int COMMANDS_Common_SettingsSendProductVersion(COMMANDS_context_t *context, const char *hardware,
                                               const char *software);
int COMMANDS_Common_SettingsSendResetChanged(COMMANDS_context_t *context);
/* The end markers of the connection sequence are sent again after every ack time-out. */
int COMMANDS_Common_SettingsSendAllSettingsChanged(COMMANDS_context_t *context);
// Closes the list of states, so it has to be called after the states it covers.
// COMMANDS_AllStatesCmdCallback, the status callback named for this command, asks for a resend at
// each time-out without looking at the retry value.
int COMMANDS_Common_CommonSendAllStatesChanged(COMMANDS_context_t *context);
/* Unacked. */
int COMMANDS_Common_CommonSendBatteryState(COMMANDS_context_t *context, uint8_t percent);
/* Unacked. */
int COMMANDS_Common_QXLibsVersionsSendDeviceLibQXCommandsVersion(COMMANDS_context_t *context,
                                                                 const char *version);
// The id is what ties this name to the info and content commands for the same storage, so all of
// them must be given the same one.
int COMMANDS_Common_CommonSendMassStorageState(COMMANDS_context_t *context, uint8_t id,
                                               const char *name);
// Size and used are neighbours of one type, as are the three flags at the end, so the compiler
// will not notice a swap. Keep to the order size, used, plugged, full, internal.
int COMMANDS_Common_CommonSendMassStorageInfoState(COMMANDS_context_t *context, uint8_t id,
                                                   uint32_t size, uint32_t used, uint8_t plugged,
                                                   uint8_t full, uint8_t internal);
// Reports a single sensor; a full report takes one call for each.
int COMMANDS_Common_CommonSendSensorsState(COMMANDS_context_t *context, int32_t sensor,
                                           uint8_t state);
/* Unacked, as the four after it. */
int COMMANDS_Common_HeadlightsSendIntensity(COMMANDS_context_t *context, uint8_t left,
                                            uint8_t right);
int COMMANDS_Common_CommonSendProductModel(COMMANDS_context_t *context, int32_t model);
// Despite the name it takes one animation with its state and error, so a list is sent by calling
// it once for each entry.
int COMMANDS_Common_AnimationsSendStateList(COMMANDS_context_t *context, int32_t anim,
                                            int32_t state, int32_t error);
// One accessory for each call, as with the animations above. Being unacked, a lost entry is not
// made up for by an ack time-out.
int COMMANDS_Common_AccessorySendSupportedAccessoriesList(COMMANDS_context_t *context,
                                                          int32_t accessory);
// The error travels to the phone beside the accessory and is part of the message; the returned int
// tells only how the sending went.
int COMMANDS_Common_AccessorySendAccessoryConfig(COMMANDS_context_t *context, int32_t accessory,
                                                 int32_t error);
/* Unacked; an unknown phase (0 to 5) or rate (0 to 3) goes out as -1. */
int COMMANDS_Common_ChargerSendChargingInfo(COMMANDS_context_t *context, int32_t phase,
                                            int32_t rate, uint8_t intensity,
                                            uint8_t full_charging_time);
/* -1000 for a null context or text. */
int COMMANDS_Common_RunSendRunId(COMMANDS_context_t *context, const char *run_id);
// The counts are 16-bit and a wider value is cut down on the way in: 65536 photos would arrive as
// 0, so a caller with larger counters has to limit them to 65535 first.
int COMMANDS_Common_CommonSendMassStorageContent(COMMANDS_context_t *context, uint8_t id,
                                                 uint16_t photos, uint16_t videos, uint16_t puds,
                                                 uint16_t crash_logs);
// Its last count is raws, where the command above has puds and then crash logs. All the counts are
// uint16_t, so arguments copied from one call to the other compile even when they mean something
// else.
int COMMANDS_Common_CommonSendMassStorageContentForCurrentRun(COMMANDS_context_t *context,
                                                              uint8_t id, uint16_t photos,
                                                              uint16_t videos, uint16_t raws);

} // extern "C"
