/* What HCI tells the LE host's GAP and user layer: the local addresses found at start-up,
 * the LE commands' outcomes, the LE links' events and advertising reports, and the one
 * question HCI asks (whether an LE address is a known user). The LE host registers the
 * record at its start; the commands' outcomes and the links' events are told under the
 * stack's global lock. Before, the idle record drops them and knows no user. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_le_address.h"

extern "C" {
typedef struct BTH_LE_EVENTS {
    /* The controller's public address (6 bytes, least significant first). */
    void (*setPublicAddress)(const uint8_t *address);
    /* The resolvable private address made at start-up. */
    void (*setRandomAddress)(BLE_GAP_ADDRESS address);
    /* The status of LE Set Advertise Enable's completion. */
    void (*advertisingModeChanged)(uint8_t status);
    /* The status of LE Set Scan Enable's completion. */
    void (*scanModeChanged)(uint8_t status);
    /* The command status of LE Create Connection. */
    void (*createConnectionStatus)(uint8_t status);
    /* An LE Connection Complete: index 0xFFFF when no link entry was made; master 1 when the
     * local device is central. */
    void (*connected)(uint8_t status, BLE_GAP_ADDRESS peer, uint16_t index, uint16_t handle,
                      uint8_t master, uint16_t interval, uint16_t latency, uint16_t timeout);
    /* The end of the LE link at that index. */
    void (*disconnected)(uint8_t status, uint16_t index);
    /* An LE Advertising Report event from its code on; the chain stays HCI's. */
    void (*advertisingReport)(BLM_BUF *buf);
    /* An LE Connection Update Complete (parameters 0 on an error status). */
    void (*connectionUpdated)(uint8_t status, uint16_t handle, uint16_t interval, uint16_t latency,
                              uint16_t timeout);
    /* The results of Read Transmit Power Level and Read RSSI. */
    void (*txPowerLevelRead)(uint8_t status, uint16_t handle, int8_t level);
    void (*rssiRead)(uint8_t status, uint16_t handle, int8_t rssi);
    /* The LE user of a peer address, 0xFFFF for none (idle: 0xFFFF). */
    uint16_t (*userFromAddress)(BLE_GAP_ADDRESS address);
} BTH_LE_EVENTS;

void BtH_RegisterLEEvents(const BTH_LE_EVENTS *events); /* NULL removes */
/* In force; BtH_IdleLEEvents when none is. */
const BTH_LE_EVENTS *BtH_LEEvents(void);
extern const BTH_LE_EVENTS BtH_IdleLEEvents;
}
