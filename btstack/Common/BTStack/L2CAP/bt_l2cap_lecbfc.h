/* LE credit-based channels: their records, opening in both roles, credits both ways, SDUs cut
 * into K-frames for the sender and K-frames gathered into SDUs, and closing. The LE
 * signalling channel hands its commands in by L2CAP link index. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_l2cap.h"
#include "bt_l2cap_sender.h"
#include "bt_l2cap_service.h"

/* LE credit-based connection results. */
#define BTL_LECBFC_OK 0u
#define BTL_LECBFC_PSM_NOT_SUPPORTED 2u
#define BTL_LECBFC_NO_RESOURCES 4u
#define BTL_LECBFC_INSUFFICIENT_AUTHENTICATION 5u
#define BTL_LECBFC_INSUFFICIENT_KEY_SIZE 7u
#define BTL_LECBFC_INSUFFICIENT_ENCRYPTION 8u

extern "C" {
/* Records: 1 taken, 0 none free. */
uint32_t BtL_LECBFC_AllocStruct(uint8_t channel);
void BtL_LECBFC_FreeStruct(uint8_t channel);
void BtL_LECBFC_TreatChannelOpened(uint8_t channel);

/* The upper layers: the channel index, or 0xFF. */
uint8_t BtL_SP_Connect_LECBFC(const uint8_t *address, uint16_t lePsm,
                              const BtL_ULsettings *settings, const BtL_ERTRsettings *ertr,
                              const BtL_PSMSettings *row);
void BtL_SP_Disconnect_LECBFC(uint8_t channel);
void BtL_SP_SendCredits_LECBFC(uint8_t channel);
/* The waiting queue's SDUs cut into K-frames while the stock has room (record mutex held). */
void BTL_LECBFC_FillStockWithWaitingStack(uint8_t channel);

/* The sender thread: K-frames towards HCI while credits and room last (bytes: the counter of
 * the turn). */
void BtL_LECBFC_SendPendingLEIframes(uint8_t channel, uint16_t *bytes, BtL_SenderStop *stop);
/* The receive path: one fragment of a K-frame (record mutex held, credits left). */
void BtL_Process_CO_LECBFC_Fragment(uint32_t ok, BLM_BUF *buf, uint8_t channel, uint32_t last,
                                    BTL_CONN *conn);

/* The LE signalling channel's commands. */
void BtL_LECBFC_ProcessConnectionRequest(uint8_t link, uint8_t identifier, uint16_t lePsm,
                                         uint16_t sourceCid, uint16_t mtu, uint16_t mps,
                                         uint16_t initialCredits);
void BtL_LECBFC_ProcessConnectionResponse(uint8_t link, uint8_t identifier, uint16_t destinationCid,
                                          uint16_t mtu, uint16_t mps, uint16_t initialCredits,
                                          uint16_t result, uint32_t valid);
void BtL_LECBFC_ProcessLEFlowControlCredit(uint8_t link, uint16_t cid, uint16_t credits);
/* 1 handled, 0 no such channel. */
uint32_t BtL_LECBFC_ProcessDisconnectionRequest(uint8_t link, uint8_t identifier,
                                                uint16_t destinationCid, uint16_t sourceCid);
void BtL_LECBFC_ProcessDisconnectionResponse(uint8_t link, uint8_t identifier,
                                             uint16_t destinationCid, uint16_t sourceCid);
void BtL_LECBFC_ProcessCommandReject(uint8_t link, uint8_t identifier, uint16_t reason);

/* The Security Manager: the security of that LE connection changed. */
void BtL_LECBFC_SecurityEvent(uint16_t handle);
}
