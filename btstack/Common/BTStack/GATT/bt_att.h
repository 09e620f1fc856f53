/* The Attribute Protocol: one bearer per link (an LE link's fixed channel 4, or a BR/EDR
 * channel on PSM 0x001F) with its MTU and transaction timer, the checked receive dispatcher,
 * one send function per PDU; the UUID record the GATT layers share (bt_att_uuid.h). A bearer is
 * named by the HCI connection index (0..5) of its link. */
#pragma once

#include <stdint.h>

#include "BLE_User_AttBearer.h" /* BT_ATT_LE_CHANNEL */
#include "azurn_msgs.h"         /* MATT_* posted to the module GATT, with the user handle */
#include "blm_buf.h"
#include "bt_att_uuid.h" /* the UUID record the GATT layers share */

/* Results of the send functions (BT_ATT_STATUS), and the ATT-level error codes. */
#define BT_ATT_OK 0u
#define BT_ATT_BAD_PARAMETERS 1u
#define BT_ATT_NO_MEMORY 2u
#define BT_ATT_QUEUE_FULL 3u
#define BT_ATT_SIGN_FAILED 4u
#define BT_ATT_WRONG_SIZE 5u
#define BT_ATT_INVALID_PACKET 6u
#define BT_ATT_FORBIDDEN_BEARER 7u
#define BT_ATT_NOT_NECESSARY 8u
#define BT_ATT_TIMEOUT 9u
#define BT_ATT_L2CAP_REFUSED 10u
typedef uint32_t BT_ATT_STATUS;

#define BT_ATT_MAX_BEARERS 6u
#define BT_ATT_MTU_MIN 23u
#define BT_ATT_MTU_MAX 517u
#define BT_ATT_TRANSACTION_MS 31000u

/* Opcodes. */
#define BT_ATT_ERROR_RESPONSE 0x01u
#define BT_ATT_EXCHANGE_MTU_REQUEST 0x02u
#define BT_ATT_EXCHANGE_MTU_RESPONSE 0x03u
#define BT_ATT_FIND_INFORMATION_REQUEST 0x04u
#define BT_ATT_FIND_BY_TYPE_VALUE_REQUEST 0x06u
#define BT_ATT_READ_BY_TYPE_REQUEST 0x08u
#define BT_ATT_READ_REQUEST 0x0Au
#define BT_ATT_READ_BLOB_REQUEST 0x0Cu
#define BT_ATT_READ_MULTIPLE_REQUEST 0x0Eu
#define BT_ATT_READ_BY_GROUP_TYPE_REQUEST 0x10u
#define BT_ATT_WRITE_REQUEST 0x12u
#define BT_ATT_PREPARE_WRITE_REQUEST 0x16u
#define BT_ATT_EXECUTE_WRITE_REQUEST 0x18u
#define BT_ATT_HANDLE_VALUE_NOTIFICATION 0x1Bu
#define BT_ATT_HANDLE_VALUE_INDICATION 0x1Du
#define BT_ATT_HANDLE_VALUE_CONFIRMATION 0x1Eu
#define BT_ATT_WRITE_COMMAND 0x52u
#define BT_ATT_SIGNED_WRITE_COMMAND 0xD2u
#define BT_ATT_COMMAND_BIT 0x40u
#define BT_ATT_SIGNATURE_LENGTH 12u

/* ATT error codes that this layer answers itself. */
#define BT_ATT_ERR_INVALID_PDU 0x04u
#define BT_ATT_ERR_REQUEST_NOT_SUPPORTED 0x06u
#define BT_ATT_ERR_UNLIKELY 0x0Eu

/* What a requester is told about the bearer's next response; a null entry drops the event.
 * Buffers point behind the PDU's fixed fields, stay L2CAP's and are not read at length 0. */
typedef struct BtAttClientHandlers {
    void (*attLevelError)(uint16_t connIdx, BT_ATT_STATUS status);
    void (*errorResponse)(uint16_t connIdx, uint8_t requestOpcode, uint16_t handle, uint8_t error);
    void (*exchangeMTUResponse)(uint16_t connIdx, uint16_t mtu);
    void (*findInformationResponse)(uint16_t connIdx, uint8_t format, uint16_t length,
                                    BLM_BUF *buf);
    void (*findByTypeValueResponse)(uint16_t connIdx, uint16_t length, BLM_BUF *buf);
    void (*readByTypeResponse)(uint16_t connIdx, uint8_t elementLength, uint16_t length,
                               BLM_BUF *buf);
    void (*readResponse)(uint16_t connIdx, uint16_t length, BLM_BUF *buf);
    void (*readBlobResponse)(uint16_t connIdx, uint16_t length, BLM_BUF *buf);
    void (*readMultipleResponse)(uint16_t connIdx, uint16_t length, BLM_BUF *buf);
    void (*readByGroupTypeResponse)(uint16_t connIdx, uint8_t elementLength, uint16_t length,
                                    BLM_BUF *buf);
    void (*writeResponse)(uint16_t connIdx);
    void (*prepareWriteResponse)(uint16_t connIdx, uint16_t handle, uint16_t offset,
                                 uint16_t length, BLM_BUF *buf);
    void (*executeWriteResponse)(uint16_t connIdx);
    void (*handleValueNotification)(uint16_t connIdx, uint16_t handle, uint16_t length,
                                    BLM_BUF *buf);
    void (*handleValueIndication)(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *buf);
} BtAttClientHandlers;

extern "C" {
/* Life cycle: once at stack start (1), and at stop. */
uint32_t Bt_ATT_init(void);
void Bt_ATT_Destroy(void);

/* Bearer events; channelIndex 255 opens an LE bearer, another value the BR/EDR channel. */
void Bt_ATT_ConnectionCb(uint16_t userHandle, uint16_t connHandle, uint16_t connIdx,
                         uint8_t channelIndex);
void Bt_ATT_DisconnectionCb(uint16_t connIdx);

/* The BR/EDR channel's callbacks, with the K7 mutex held, and its opening and closing. */
uint32_t Bt_ATT_L2CAP_ConnectCB(uint8_t channel, void **settings, void **ertrSettings);
void Bt_ATT_L2CAP_OpeningResultCB(uint8_t channel, uint32_t result, uint32_t context);
void Bt_ATT_L2CAP_DataReadyCB(uint8_t channel, uint32_t error, uint32_t length, uint32_t connIdx);
void Bt_ATT_L2CAP_DisconnectCB(uint8_t channel, uint32_t origin, uint32_t connIdx);
uint8_t Bt_ATT_L2CAP_BR_EDR_Connect(uint16_t userHandle);
uint32_t Bt_ATT_L2CAP_BR_EDR_Disconnect(uint16_t userHandle);

/* MTU: the default one offered in exchanges (23..517: 0, else 1), and the bearers'. */
uint32_t Bt_ATT_SetDefaultMTU(uint16_t mtu);
uint16_t Bt_ATT_GetDefaultMTU(void);
uint16_t Bt_ATT_GetMTU(uint16_t connIdx);
uint16_t Bt_ATT_GetBREDRMTU(uint16_t userHandle);

/* The transaction timer's expiry (a plain-thread timer callback, param the connection index). */
void Bt_ATT_TransactionTimerCb(uint32_t msgId, uint32_t connIdx);

/* One complete PDU of the bearer, opcode first; the buffer stays the caller's. */
void Bt_ATT_DataCb(uint16_t connIdx, BLM_BUF *buf);

/* Requests (transaction timer started, handlers kept for the response). */
BT_ATT_STATUS Bt_ATT_SendExchangeMTURequest(uint16_t connIdx, uint16_t mtu,
                                            const BtAttClientHandlers *handlers);
BT_ATT_STATUS Bt_ATT_SendFindInformationRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                                const BtAttClientHandlers *handlers);
BT_ATT_STATUS Bt_ATT_SendFindByTypeValueRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                                uint16_t type, const uint8_t *value,
                                                uint16_t length,
                                                const BtAttClientHandlers *handlers);
BT_ATT_STATUS Bt_ATT_SendReadByTypeRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                           BLP_ATT_UUID uuid, const BtAttClientHandlers *handlers);
BT_ATT_STATUS Bt_ATT_SendReadRequest(uint16_t connIdx, uint16_t handle,
                                     const BtAttClientHandlers *handlers);
BT_ATT_STATUS Bt_ATT_SendReadBlobRequest(uint16_t connIdx, uint16_t handle, uint16_t offset,
                                         const BtAttClientHandlers *handlers);
BT_ATT_STATUS Bt_ATT_SendReadMultipleRequest(uint16_t connIdx, const uint16_t *handles,
                                             uint16_t count, const BtAttClientHandlers *handlers);
BT_ATT_STATUS Bt_ATT_SendReadByGroupTypeRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                                BLP_ATT_UUID uuid,
                                                const BtAttClientHandlers *handlers);
BT_ATT_STATUS Bt_ATT_SendWriteRequest(uint16_t connIdx, uint16_t handle, const uint8_t *value,
                                      uint16_t length, const BtAttClientHandlers *handlers);
BT_ATT_STATUS Bt_ATT_SendPrepareWriteRequest(uint16_t connIdx, uint16_t handle, uint16_t offset,
                                             const uint8_t *value, uint16_t length,
                                             const BtAttClientHandlers *handlers);
BT_ATT_STATUS Bt_ATT_SendExecuteWriteRequest(uint16_t connIdx, uint8_t flags,
                                             const BtAttClientHandlers *handlers);
/* Commands and the confirmation. */
BT_ATT_STATUS Bt_ATT_SendWriteCommand(uint16_t connIdx, uint16_t handle, const uint8_t *value,
                                      uint16_t length);
BT_ATT_STATUS Bt_ATT_SendSignedWriteCommand(uint16_t connIdx, uint16_t handle, const uint8_t *value,
                                            uint16_t length);
BT_ATT_STATUS Bt_ATT_SendHandleValueConfirmation(uint16_t connIdx);
/* Responses, notifications and indications; lists come packed by the server. */
BT_ATT_STATUS Bt_ATT_SendErrorResponse(uint16_t userHandle, uint16_t connIdx, uint8_t requestOpcode,
                                       uint16_t handle, uint8_t errorCode);
BT_ATT_STATUS Bt_ATT_SendExchangeMTUResponse(uint16_t connIdx, uint16_t mtu);
BT_ATT_STATUS Bt_ATT_SendFindInformationResponse(uint16_t connIdx, uint8_t format,
                                                 const uint8_t *data, uint16_t length);
BT_ATT_STATUS Bt_ATT_SendFindByTypeValueResponse(uint16_t connIdx, const uint8_t *data,
                                                 uint16_t length);
BT_ATT_STATUS Bt_ATT_SendReadByTypeResponse(uint16_t connIdx, uint8_t elementLength,
                                            const uint8_t *data, uint16_t length);
BT_ATT_STATUS Bt_ATT_SendReadResponse(uint16_t connIdx, const uint8_t *data, uint16_t length);
BT_ATT_STATUS Bt_ATT_SendReadBlobResponse(uint16_t connIdx, const uint8_t *data, uint16_t length);
BT_ATT_STATUS Bt_ATT_SendReadMultipleResponse(uint16_t connIdx, const uint8_t *data,
                                              uint16_t length);
BT_ATT_STATUS Bt_ATT_SendReadByGroupTypeResponse(uint16_t connIdx, uint8_t elementLength,
                                                 const uint8_t *data, uint16_t length);
BT_ATT_STATUS Bt_ATT_SendWriteResponse(uint16_t connIdx);
BT_ATT_STATUS Bt_ATT_SendPrepareWriteResponse(uint16_t connIdx, uint16_t handle, uint16_t offset,
                                              const uint8_t *value, uint16_t length);
BT_ATT_STATUS Bt_ATT_SendExecuteWriteResponse(uint16_t connIdx);
BT_ATT_STATUS Bt_ATT_SendHandleValueNotification(uint16_t connIdx, uint16_t handle,
                                                 const uint8_t *value, uint16_t length);
BT_ATT_STATUS Bt_ATT_SendHandleValueIndication(uint16_t connIdx, uint16_t handle,
                                               const uint8_t *value, uint16_t length);

/* Reading received PDUs. */
uint16_t Bt_ATT_ExtractU16(BLM_BUF *buf, uint32_t offset);
void Bt_ATT_ExtractBuffer(BLM_BUF *buf, uint8_t *destination, uint32_t offset, uint32_t length);
/* The text of an ATT error code. */
const char *Bt_ATT_GetErrorString(uint8_t code);
/* A hex and character dump of data (formatted, not emitted). */
void Bt_ATT_PostU8ArrayContent(const char *title, const uint8_t *data, uint32_t length,
                               uint32_t perLine);
}
