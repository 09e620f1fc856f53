/* AMP switch bookkeeping: per channel, who would lead a move between controllers, the traffic
 * announced and carried, and the rates of the last ten seconds (a one-second timer, started
 * only by BtL_AmpSwitch_Init). No move is ever decided or made. */
#pragma once

#include <stdint.h>

#include "bt_l2cap.h"

/* Slot states. */
#define BTL_AMP_NOT_CONNECTED 0u
#define BTL_AMP_BITRATE_LEADS 1u
#define BTL_AMP_WAIT_CHANGE 2u
#define BTL_AMP_LOCAL_LEADS 3u
#define BTL_AMP_REMOTE_LEADS 4u

/* Sources of a start or a move. */
#define BTL_AMP_LOCAL 0u
#define BTL_AMP_REMOTE 1u
#define BTL_AMP_BITRATE 2u

/* Results. */
#define BTL_AMP_OK 0u
#define BTL_AMP_DONE 1u
#define BTL_AMP_BAD_CHANNEL 2u
#define BTL_AMP_NO_SLOT 3u
#define BTL_AMP_BAD_ARGUMENT 4u
#define BTL_AMP_NOT_ALLOWED 5u
#define BTL_AMP_NOT_CONNECTED_SLOT 6u

extern "C" {
/* The periodic timer's id, -1 when not running. */
extern int32_t BTL_AMPSWITCH_TimerHandle;
/* 0 started or already done, 1 the timer could not be set. */
uint32_t BtL_AmpSwitch_Init(void);
uint32_t BtL_AmpSwitch_Destroy(void);
uint32_t BtL_AmpSwitch_InitSlot(uint8_t channel);
uint32_t BtL_AmpSwitch_Ind_StartingConnectionChannel(uint8_t channel, uint32_t source,
                                                     uint32_t controller);
uint32_t BtL_AmpSwitch_Ind_ClosingConnectionChannel(uint8_t channel);
uint32_t BtL_AmpSwitch_Ind_DataTraffic(uint8_t channel, uint32_t direction, uint32_t bytes);
uint32_t BtL_AmpSwitch_Ind_DataTrafficRequirements(uint8_t channel, uint32_t direction,
                                                   uint32_t bytes);
uint32_t BtL_AmpSwitch_Ind_ClearDataTrafficRequirements(uint8_t channel, uint32_t direction);
uint32_t BtL_AmpSwitch_Ind_ChangeNotify(uint16_t user);
uint32_t BtL_AmpSwitch_Req_MoveConnectionChannel(uint8_t channel, uint32_t source);
uint32_t BtL_AmpSwitchHelper_CalculateDataRate(BtL_AmpSlot *slot, uint32_t direction);
void BtL_AmpSwitchTimer_ProcessCOCH(uint8_t channel);
void BtL_AmpSwitchTimer_Callback(uint32_t event, uint32_t param);
uint32_t BtL_AmpSwitchHelper_ConsiderSwitch(uint8_t channel);
uint32_t BtL_AmpSwitchHelper_MoveChannel(uint8_t channel);
uint8_t BtL_AmpSwitchHelper_GetController(uint8_t channel);
/* kbit/s over the channels with a link. */
uint32_t BtL_AmpSwitchHelper_GetTotalDataRate(uint32_t direction);
uint32_t BtL_AmpSwitchDebug_DisplaySlotData(uint8_t channel);
const char *BtL_AmpSwitchDebugGetStateString(uint32_t state);
}
