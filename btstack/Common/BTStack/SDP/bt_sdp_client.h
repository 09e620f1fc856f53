/* The SDP client: service searches, attribute and search-attribute requests on a user's
 * client channel, opened on demand, requests queued per user, answers reassembled and
 * reported through the caller's callbacks with a message id. */
#pragma once

#include <stdint.h>

#include "bt_sdp_conn.h"
#include "bt_sdp_uuid.h"

#define BTS_QUEUE_NODES 6u
#define BTS_REQUEST_TIMEOUT_MS 30000u
#define BTS_IDLE_TIMEOUT_MS 3000u
#define BTS_RECONNECT_DELAY_MS 500u
#define BTS_SNIFF_MASK 0x00100000u

extern "C" {
/* Resets the table, the hidden-service list and the queue (stack start). */
void BtS_Init(void);
void BtS_API_ServSearch_Req(uint16_t user, const BtS_UUID_DESC *uuid, BtS_UserCB cb,
                            uint32_t context);
void BtS_API_ServSearchAttr_Req(uint16_t user, const BtS_UUID_DESC *uuid,
                                const uint16_t *attributeIds, uint16_t count, BtS_UserCB cb,
                                uint32_t context);
uint32_t BtS_API_BDADDR_ServSearchAttr_Req(const uint8_t *address, const BtS_UUID_DESC *uuid,
                                           const uint16_t *attributeIds, uint16_t count,
                                           BtS_AddrCB cb, uint32_t context);
void BtS_API_ServAttr_Req(uint16_t user, uint32_t handle, const uint16_t *attributeIds,
                          uint16_t count, BtS_UserCB cb, uint32_t context);
void BtS_API_ServAttrRange_Req(uint16_t user, uint32_t handle, uint16_t first, uint16_t last,
                               BtS_UserCB cb, uint32_t context);
uint32_t BtS_API_Connected(uint16_t user);
uint32_t BtS_API_PendingOrConnected(uint16_t user);
uint32_t BtS_API_RemoteToLocalConnected(uint16_t user);
uint32_t BtS_API_RemoteToLocalPendingConnected(uint16_t user);
uint32_t BtS_API_Disconnect(uint16_t user);
uint32_t BtS_API_DisconnectRemoteToLocal(uint16_t user);
void BtS_ClearSDPRetryTimer(uint16_t user);

/* L2CAP's callbacks of BtS_L2CAPSettings and the PSM row. */
uint32_t BtS_L2CAP_ConnectCB(uint8_t channel, void **settings, void **ertrSettings);
void BtS_L2CAP_OpeningResultCB(uint8_t channel, uint32_t result, uint32_t index);
void BtS_L2CAP_DisconnectCB(uint8_t channel, uint32_t local, uint32_t index);
void BtS_L2CAP_DataReadyCB(uint8_t channel, uint32_t unused, uint32_t length, uint32_t index);

/* Timer callbacks (message, connection index). */
void BtS_SendRequestTimerCb(uint32_t message, uint32_t index);
void BtS_Disconn_OnTimer(uint32_t message, uint32_t index);
void BtS_DelayedConnect_TimerCb(uint32_t message, uint32_t index);
}
