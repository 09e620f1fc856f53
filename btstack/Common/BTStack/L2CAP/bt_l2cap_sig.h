/* The BR/EDR signalling channel (CID 1), the channel state machine with its timers, the link
 * bring-up and the closing of channels: what the command processor, the timers, the HCI link
 * events and the upper-layer interface share. All of it runs under the K7 mutex. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_l2cap.h"

/* Command codes. */
#define BTL_CC_COMMAND_REJECT 0x01u
#define BTL_CC_CONNECT_REQ 0x02u
#define BTL_CC_CONNECT_RSP 0x03u
#define BTL_CC_CONFIG_REQ 0x04u
#define BTL_CC_CONFIG_RSP 0x05u
#define BTL_CC_DISCONNECT_REQ 0x06u
#define BTL_CC_DISCONNECT_RSP 0x07u
#define BTL_CC_ECHO_REQ 0x08u
#define BTL_CC_ECHO_RSP 0x09u
#define BTL_CC_INFO_REQ 0x0Au
#define BTL_CC_INFO_RSP 0x0Bu

/* Connection response results and statuses. */
#define BTL_CONN_SUCCESS 0u
#define BTL_CONN_PENDING 1u
#define BTL_CONN_BAD_PSM 2u
#define BTL_CONN_SECURITY_BLOCK 3u
#define BTL_CONN_NO_RESOURCES 4u
#define BTL_CONN_INVALID_SOURCE_CID 6u
#define BTL_STATUS_NONE 0u
#define BTL_STATUS_AUTHENTICATION 1u
#define BTL_STATUS_AUTHORIZATION 2u

/* Configuration response results. */
#define BTL_CFG_SUCCESS 0u
#define BTL_CFG_UNACCEPTABLE 1u
#define BTL_CFG_REJECTED 2u
#define BTL_CFG_UNKNOWN 3u
#define BTL_CFG_PENDING 4u

/* Link exchange states. */
#define BTL_XCHG_NONE 0u
#define BTL_XCHG_ECHO 1u
#define BTL_XCHG_INFO 2u

/* Timer kinds and delays (ms). */
#define BTL_TIMER_RTX 1u
#define BTL_TIMER_ERTX 2u
#define BTL_RTX_MS 10000u
#define BTL_ERTX_MS 60000u
#define BTL_CONFIG_MS 10000u
#define BTL_LINK_MS 10000u
#define BTL_CLOSE_DELAY_MS 10u
#define BTL_RELEASE_AFTER_INFO_MS 5000u
#define BTL_RELEASE_AFTER_LAST_MS 2000u

/* The BR/EDR minimum MTU, and the connectionless MTU we report. */
#define BTL_MIN_MTU 48u

/* A configuration verdict. */
typedef enum BtL_CfgVerdict {
    BTL_VERDICT_SUCCESS,
    BTL_VERDICT_PENDING,
    BTL_VERDICT_UNACCEPTABLE,
    BTL_VERDICT_UNKNOWN,
    BTL_VERDICT_REJECT, /* malformed options */
    BTL_VERDICT_DISCONNECT,
} BtL_CfgVerdict;

extern "C" {
/* One command from a peer; the buffer stays the caller's. */
void BtL_Process_Sig_Event(BLM_BUF *buf, uint16_t handle);

/* Commands sent. */
void BtL_Send_Signaling(uint16_t handle, BLM_BUF *buf, uint8_t code, uint8_t id);
void BtL_Send_CommandReject(uint16_t handle, uint8_t id);
void BtL_Send_ConnectRequest(uint8_t channel);
void BtL_Send_ConnectResponse(uint8_t channel, uint16_t result, uint16_t status);
/* A connection request answered without a channel: destination CID 0xFFFF and the result. */
void BtL_Send_ConnectRefused(uint16_t handle, uint8_t id, uint16_t sourceCid, uint16_t result);
void BtL_Send_ConfigRequest(uint8_t channel);
void BtL_Send_ConfigResponseFail(uint8_t channel, uint16_t result);
void BtL_Send_EmptyConfigResponseOK(uint8_t channel);
void BtL_Send_DisconnectRequest(uint8_t channel);
void BtL_Send_EchoRequest(uint8_t link);
void BtL_Send_InformationRequest(uint8_t link);

/* Configuration options (bytes after the command's fixed fields). */
BtL_CfgVerdict BtL_Process_ConfigRequestOptions(uint8_t channel, const uint8_t *options,
                                                uint16_t length);
BtL_CfgVerdict BtL_Process_ReConfigRequestOptions(uint8_t channel, const uint8_t *options,
                                                  uint16_t length);
/* 0 when the options were read, 1 when one is malformed. */
uint32_t BtL_Process_ConfigResponseOptionsOK(uint8_t channel, const uint8_t *options,
                                             uint16_t length);
/* A new request sent, or the channel closed. */
void BtL_Process_ConfigResponseOptionsFail(uint8_t channel, const uint8_t *options,
                                           uint16_t length);
/* The answers' options written at out (room for 32 bytes); their length. */
uint16_t BtL_Build_ConfigRequestOptions(uint8_t channel, uint8_t *out);
uint16_t BtL_Build_ConfigResponseOptions(uint8_t channel, uint16_t result, uint8_t *out);
uint32_t BtL_Convert_ExtFlow2Buf(const BtL_ExtFlow *flow, uint8_t *out);
uint32_t BtL_Convert_Buf2ExtFlow(BtL_ExtFlow *flow, const uint8_t *in);
/* The best-effort flow specifications of an AMP logical link joined with those of the
 * channels it carries: an unknown size or rate on either side makes the link's unknown. */
void BtL_AggregateFlowSpec(BTL_CONN *ampconn);
/* Whether lock-step configuration applies to the channel. */
uint32_t BtL_IsLockStep(uint8_t channel);

/* State machine. */
/* The command's payload and its length. */
void BtL_Process_ConnectRequest(const uint8_t *payload, uint16_t length, uint16_t handle,
                                uint8_t id);
void BtL_Process_ConnectResponse(const uint8_t *payload, uint16_t length, uint16_t handle,
                                 uint8_t id);
uint8_t BtL_Find_CO_Ch_SigId(uint8_t id, uint16_t handle);
void BtL_Treat_PendingConnection(uint8_t channel);
void BtL_Treat_ChannelOpened(uint8_t channel);
/* The configuration progress after an answer we sent (result 0 or 4) or received. */
void BtL_CfgAnswerSent(uint8_t channel, uint16_t result);
void BtL_CfgAnswerReceived(uint8_t channel, uint16_t result);
void BtL_DelayedConnReq4SecurityCb(uint8_t channel, uint32_t success, BtHConnRec *link);
void BtL_DelayedConnResp4SecurityCb(uint8_t channel, uint32_t success, BtHConnRec *link);
/* Whether the channel's link falls short of its PSM's level. */
uint32_t BtL_NeedsSecurity(uint8_t channel);
/* The channel's one-shot callback installed and security asked for its address. */
void BtL_RequestSecurity(uint8_t channel, BtL_SecurityCB callback);
/* Whether the channel's own request is being made: HCI answered inside it, without pairing. */
uint32_t BtL_IsRequestingSecurity(uint8_t channel);

/* Timers. */
void BtL_SetTimer_CO(uint16_t kind, uint8_t channel);
void BtL_ClearTimer_CO(uint8_t channel);
void BtL_SetTimer_Config(uint8_t channel);
void BtL_XtndTimer_CBack_CO(uint32_t event, uint32_t channel);
void BtL_Call_XtndTimer_CBack_Config(uint32_t event, uint32_t channel);
void BtL_DelayedConnectRetry_CBack(uint32_t event, uint32_t channel);
void BtL_SetTimer_LP(uint8_t link);
void BtL_ClearTimer_LP(uint8_t link);
void BtL_XtndTimer_CBack_LP(uint32_t event, uint32_t link);
/* The retry delay after a refused request of that identifier. */
uint32_t BtL_RetryDelay(uint8_t id);
/* Arms a one-shot K7 timer; a failure is logged with the caller's place. */
void BtL_ArmTimer(void (*callback)(uint32_t, uint32_t), uint32_t delayMs, uint32_t param, int line);

/* Links. */
void BtL_LP_ConnectCfm(void *link, uint32_t result);
void BtL_LP_ConnectInd(void *link);
void BtL_LP_DisconnectInd(const uint8_t *address, uint32_t type);
void BtL_Treat_LPconnection(uint8_t link);
/* The end of a link's information exchange (features already stored). */
void BtL_InfoExchangeEnded(uint8_t link);
void BtL_Treat_FixedChannelConnexion(uint16_t cid, uint16_t handle);

/* Closing. */
void BtL_Disconnect(uint8_t channel);
void BtL_Treat_Disconnection(uint8_t channel);
void BtL_Free_CO_Ch(uint8_t channel);
void BtL_CloseJob(void *channel);
}
