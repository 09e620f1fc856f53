/* What ATT hands the GATT client: the bearers' opening, closing and MTU, and the responses,
 * notifications and indications of a bearer whose requester left no table of its own. The
 * client registers the record at its init; with none in force the idle client drops them:
 * each member does nothing, and its handlers are none. */
#pragma once

#include <stdint.h>

#include "bt_att.h"

typedef struct BT_ATT_GATT_CLIENT {
    /* A bearer opened for a user (bearer type of the link, MTU in force). */
    void (*connect)(uint16_t connIdx, uint16_t userHandle, uint32_t bearerType, uint16_t mtu);
    void (*disconnect)(uint16_t connIdx);
    /* The MTU the peer's exchange settled. */
    void (*newMTUNegotiated)(uint16_t connIdx, uint16_t mtu);
    /* The client's own handlers, used while a bearer has no table. */
    BtAttClientHandlers responses;
} BT_ATT_GATT_CLIENT;

extern "C" {
void Bt_ATT_RegisterGattClient(const BT_ATT_GATT_CLIENT *client); /* NULL removes */
/* In force; Bt_ATT_IdleGattClient when none is. */
const BT_ATT_GATT_CLIENT *Bt_ATT_GattClient(void);
extern const BT_ATT_GATT_CLIENT Bt_ATT_IdleGattClient;
}
