/* Calls of the ATT layer into the GATT server and client, the Security Manager, the LE users,
 * as ATT makes them; L2CAP's BR/EDR channels come from its service interface. */
#pragma once

#include <stdint.h>

#include "BLE_SM.h"
#include "BLE_User.h"
#include "blm_buf.h"
#include "bt_att.h"
#include "bt_l2cap_service.h"

extern "C" {
/* The GATT server. */
void BLP_GATT_Server_ConnectCb(uint16_t connIdx, uint16_t userHandle, uint32_t bearerType, uint16_t mtu);
void BLP_GATT_Server_DisconnectCb(uint16_t connIdx);
/* This takes a connection index and the MTU, like its client counterpart, so both sides of a
   bearer can size later PDUs from the same value. */
void BLP_GATT_Server_newMTUNegotiated(uint16_t connIdx, uint16_t mtu);
/* Answers the peer; 0 when the exchange stands. */
uint32_t BLP_GATT_Server_ExchangeMTURequest(uint16_t connIdx, uint16_t clientMtu, uint16_t newMtu);
/* The receive dispatcher checks only that the PDU is 5 bytes long, so start and end arrive as the
   peer sent them, including 0 or start above end. */
void BLP_GATT_Server_FindInformationRequest(uint16_t connIdx, uint16_t start, uint16_t end);
/* length counts only the bytes behind the 7 fixed ones. At length 0 the chain still starts at the
   opcode, so value must not be read without looking at length. */
void BLP_GATT_Server_FindByTypeValueRequest(uint16_t connIdx, uint16_t start, uint16_t end, uint16_t type,
                                            uint16_t length, BLM_BUF *value);
void BLP_GATT_Server_ReadByTypeRequest(uint16_t connIdx, uint16_t start, uint16_t end, BLP_ATT_UUID type);
void BLP_GATT_Server_ReadRequest(uint16_t connIdx, uint16_t handle);
void BLP_GATT_Server_ReadBlobRequest(uint16_t connIdx, uint16_t handle, uint16_t offset);
/* handles holds raw little-endian handles and length counts bytes, not handles. The dispatcher
   ensures at least 4 bytes but lets an odd length through. */
void BLP_GATT_Server_ReadMultipleRequest(uint16_t connIdx, uint16_t length, BLM_BUF *handles);
void BLP_GATT_Server_ReadByGroupTypeRequest(uint16_t connIdx, uint16_t start, uint16_t end, BLP_ATT_UUID type);
void BLP_GATT_Server_WriteRequest(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *value);
void BLP_GATT_Server_PrepareWriteRequest(uint16_t connIdx, uint16_t handle, uint16_t offset, uint16_t length,
                                         BLM_BUF *value);
void BLP_GATT_Server_ExecuteWriteRequest(uint16_t connIdx, uint8_t flags);
void BLP_GATT_Server_HandleValueConfirmation(uint16_t connIdx);
void BLP_GATT_Server_WriteCommandRequest(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *value);
/* The dispatcher calls its server only after the signature has been accepted. length leaves the
   signature out, but the dispatcher doesn't cut it from the chain, so reading to the end of value
   would run into it. */
void BLP_GATT_Server_SignedWriteCommandRequest(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *value);

/* The GATT client: bearer events, and the handlers used when a bearer has no table. */
void BLP_GATT_Client_ConnectCb(uint16_t connIdx, uint16_t userHandle, uint32_t bearerType, uint16_t mtu);
void BLP_GATT_Client_DisconnectCb(uint16_t connIdx);
void BLP_GATT_Client_newMTUNegotiated(uint16_t connIdx, uint16_t mtu);
/* On the receive path this reports a response from the peer whose size or list layout was refused.
   The matching response handler isn't called for that PDU. */
void BLP_GATT_Client_AttLevelError(uint16_t connIdx, BT_ATT_STATUS status);
void BLP_GATT_Client_ErrorResponse(uint16_t connIdx, uint8_t requestOpcode, uint16_t handle, uint8_t error);
/* mtu is what the bearer returned for the exchange, which need not be the number in the PDU. */
void BLP_GATT_Client_ExchangeMTUResponse(uint16_t connIdx, uint16_t mtu);
/* format 1 comes with 4-byte entries and format 2 with 18-byte entries; the dispatcher has checked
   that length is a whole, non-zero number of them. */
void BLP_GATT_Client_FindInformationResponse(uint16_t connIdx, uint8_t format, uint16_t length, BLM_BUF *buf);
void BLP_GATT_Client_FindByTypeValueResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf);
/* length is a non-zero multiple of elementLength, which is at least 2, so each element holds at
   least its handle. */
void BLP_GATT_Client_ReadByTypeResponse(uint16_t connIdx, uint8_t elementLength, uint16_t length, BLM_BUF *buf);
void BLP_GATT_Client_ReadResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf);
void BLP_GATT_Client_ReadBlobResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf);
void BLP_GATT_Client_ReadMultipleResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf);
/* Here elementLength is at least 4, enough for the handle and the end group handle. */
void BLP_GATT_Client_ReadByGroupTypeResponse(uint16_t connIdx, uint8_t elementLength, uint16_t length, BLM_BUF *buf);
void BLP_GATT_Client_WriteResponse(uint16_t connIdx);
void BLP_GATT_Client_PrepareWriteResponse(uint16_t connIdx, uint16_t handle, uint16_t offset, uint16_t length,
                                          BLM_BUF *buf);
void BLP_GATT_Client_ExecuteWriteResponse(uint16_t connIdx);
void BLP_GATT_Client_HandleValueNotification(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *buf);
void BLP_GATT_Client_HandleValueIndication(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *buf);

}
