/* What ATT hands the GATT server: the bearers' opening, closing and MTU, and every request and
 * command a peer sent, decoded. The server registers the record at its init; with none in
 * force the idle server leaves every request unanswered, as a server that has no record of the
 * bearer, and every member does nothing but the exchange's. Value buffers point behind the PDU's
 * fixed fields, stay L2CAP's and are not read at length 0. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_att.h"

typedef struct BT_ATT_GATT_SERVER {
    /* A bearer opened for a user (bearer type of the link, MTU in force). */
    void (*connect)(uint16_t connIdx, uint16_t userHandle, uint32_t bearerType, uint16_t mtu);
    void (*disconnect)(uint16_t connIdx);
    /* The MTU our own exchange settled. */
    void (*newMTUNegotiated)(uint16_t connIdx, uint16_t mtu);
    /* The peer's exchange, answered by the server; 0 when the exchange stands (idle: 1,
     * unanswered). */
    uint32_t (*exchangeMTURequest)(uint16_t connIdx, uint16_t clientMtu, uint16_t newMtu);
    void (*findInformationRequest)(uint16_t connIdx, uint16_t start, uint16_t end);
    void (*findByTypeValueRequest)(uint16_t connIdx, uint16_t start, uint16_t end, uint16_t type,
                                   uint16_t length, BLM_BUF *value);
    void (*readByTypeRequest)(uint16_t connIdx, uint16_t start, uint16_t end, BLP_ATT_UUID type);
    void (*readRequest)(uint16_t connIdx, uint16_t handle);
    void (*readBlobRequest)(uint16_t connIdx, uint16_t handle, uint16_t offset);
    /* handles: the packed list of 16-bit handles. */
    void (*readMultipleRequest)(uint16_t connIdx, uint16_t length, BLM_BUF *handles);
    void (*readByGroupTypeRequest)(uint16_t connIdx, uint16_t start, uint16_t end,
                                   BLP_ATT_UUID type);
    void (*writeRequest)(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *value);
    void (*prepareWriteRequest)(uint16_t connIdx, uint16_t handle, uint16_t offset, uint16_t length,
                                BLM_BUF *value);
    void (*executeWriteRequest)(uint16_t connIdx, uint8_t flags);
    /* The peer confirmed our indication. */
    void (*handleValueConfirmation)(uint16_t connIdx);
    void (*writeCommandRequest)(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *value);
    /* value: the value then the 12-byte signature (length counts both). */
    void (*signedWriteCommandRequest)(uint16_t connIdx, uint16_t handle, uint16_t length,
                                      BLM_BUF *value);
} BT_ATT_GATT_SERVER;

extern "C" {
void Bt_ATT_RegisterGattServer(const BT_ATT_GATT_SERVER *server); /* NULL removes */
/* In force; Bt_ATT_IdleGattServer when none is. */
const BT_ATT_GATT_SERVER *Bt_ATT_GattServer(void);
extern const BT_ATT_GATT_SERVER Bt_ATT_IdleGattServer;
}
