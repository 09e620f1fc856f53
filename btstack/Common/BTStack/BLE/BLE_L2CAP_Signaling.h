/* The LE signalling channel (L2CAP fixed channel 5 of an LE link): connection parameter
 * updates and the commands of the LE credit-based channels. The senders return 1 when the
 * command was queued, 0 otherwise; their first argument is the link index 0..5. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_l2cap_le_commands.h"

#define BLE_L2CAP_SIG_COMMAND_REJECT 0x01u
#define BLE_L2CAP_SIG_DISCONNECTION_REQUEST 0x06u
#define BLE_L2CAP_SIG_DISCONNECTION_RESPONSE 0x07u
#define BLE_L2CAP_SIG_PARAMETER_UPDATE_REQUEST 0x12u
#define BLE_L2CAP_SIG_PARAMETER_UPDATE_RESPONSE 0x13u
#define BLE_L2CAP_SIG_LE_CONNECTION_REQUEST 0x14u
#define BLE_L2CAP_SIG_LE_CONNECTION_RESPONSE 0x15u
#define BLE_L2CAP_SIG_LE_FLOW_CONTROL_CREDIT 0x16u

/* Command reject reasons and LE credit-based connection results sent from here. */
#define BLE_L2CAP_SIG_REJECT_NOT_UNDERSTOOD 0u
#define BLE_L2CAP_SIG_REJECT_INVALID_CID 2u
#define BLE_L2CAP_SIG_RESULT_NO_RESOURCES 4u
#define BLE_L2CAP_SIG_RESULT_INVALID_SOURCE_CID 9u

extern "C" {
/* Link events of the LE user layer (HCI connection index). */
void BLE_L2CAP_Signaling_ConnectionCb(uint16_t connIdx);
void BLE_L2CAP_Signaling_DisconnectionCb(uint16_t connIdx);

/* One received PDU (the command, behind the basic header); the PDU stays L2CAP's. */
void BLE_L2CAP_Signaling_DataCb(uint16_t connIdx, BLM_BUF *buf);

/* Senders. */
uint32_t BLE_L2CAP_Signaling_Send(uint8_t link, uint8_t code, uint8_t identifier,
                                  const uint8_t *data, uint16_t length);
uint32_t BLE_L2CAP_Signaling_UpdateConnectionParameters(uint8_t link, uint16_t intervalMin,
                                                        uint16_t intervalMax, uint16_t latency,
                                                        uint16_t timeout);
uint32_t BLE_L2CAP_Signaling_SendConnectionRequest(uint8_t link, uint8_t identifier,
                                                   const BLE_L2CAP_SIG_CONN_REQ *request);
uint32_t BLE_L2CAP_Signaling_SendConnectionResponse(uint8_t link, uint8_t identifier,
                                                    const BLE_L2CAP_SIG_CONN_RSP *response);
uint32_t BLE_L2CAP_Signaling_SendLEFlowControlCredit(uint8_t link,
                                                     const BLE_L2CAP_SIG_CREDIT *credit);
uint32_t BLE_L2CAP_Signaling_SendDisconnectionRequest(uint8_t link, uint8_t identifier,
                                                      const BLE_L2CAP_SIG_DISCONNECTION *request);
uint32_t BLE_L2CAP_Signaling_SendDisconnectionResponse(uint8_t link, uint8_t identifier,
                                                       const BLE_L2CAP_SIG_DISCONNECTION *response);
}
