/* What L2CAP's LE channels ask of the LE host: the user of a connection, the Security
 * Manager's view of the user's link, and the LE signalling commands of the credit-based
 * channels. The LE host registers one record at its init; before, the idle record answers as an
 * LE host that is not running: no user, no security, nothing queued. */
#pragma once

#include <stdint.h>

#include "bt_l2cap_le_commands.h"

extern "C" {

typedef struct BTL_LE_HOST {
    /* The LE user of the HCI connection index; 0xFFFF when none (idle: 0xFFFF). */
    uint16_t (*userOfConnIdx)(uint16_t connIdx);
    /* The user's security level for data in that direction (0: data the peer signs; idle: 0). */
    uint32_t (*securityLevel)(uint16_t user, uint32_t direction);
    /* 1 when the user's pairing gave a long-term key (idle: 0). */
    uint32_t (*hasEncryptInfo)(uint16_t user);
    /* 1 with the key size of the user's link, 0 when it cannot be read (idle: 0). */
    uint32_t (*keySize)(uint16_t user, uint8_t *keySize);
    /* 1 when the Security Manager started raising the link's security, else 0 (idle: 0). */
    uint32_t (*improveSecurity)(uint16_t user);
    /* The LE signalling commands to the peer (link index 0..5): 1 when queued, else 0 (idle:
     * 0). */
    uint32_t (*sendConnectionRequest)(uint8_t link, uint8_t identifier,
                                      const BLE_L2CAP_SIG_CONN_REQ *request);
    uint32_t (*sendConnectionResponse)(uint8_t link, uint8_t identifier,
                                       const BLE_L2CAP_SIG_CONN_RSP *response);
    uint32_t (*sendLEFlowControlCredit)(uint8_t link, const BLE_L2CAP_SIG_CREDIT *credit);
    uint32_t (*sendDisconnectionRequest)(uint8_t link, uint8_t identifier,
                                         const BLE_L2CAP_SIG_DISCONNECTION *request);
    uint32_t (*sendDisconnectionResponse)(uint8_t link, uint8_t identifier,
                                          const BLE_L2CAP_SIG_DISCONNECTION *response);
} BTL_LE_HOST;

void BtL_RegisterLeHost(const BTL_LE_HOST *host); /* NULL removes */
/* In force; BtL_IdleLeHost when none is. */
const BTL_LE_HOST *BtL_LeHost(void);
extern const BTL_LE_HOST BtL_IdleLeHost;
}
