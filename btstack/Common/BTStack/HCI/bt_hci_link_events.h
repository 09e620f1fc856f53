/* What HCI tells the channel layer above it about its links: the layer registers one record at
 * the stack's start, and HCI calls through the record in force. With none registered HCI
 * behaves as towards an idle channel layer: events and packets are dropped, a link is bound to
 * nothing, and the security levels are those of no service asking (highest 0, lowest 3). */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_conn.h"

/* The outcome of an outgoing ACL connection. */
#define BTH_LINK_CONNECT_FAILED 0u
#define BTH_LINK_CONNECTED 1u

extern "C" {

typedef struct BTH_LINK_EVENTS {
    /* (HCI link record) binds a link that is now connected; non-zero on success, 0 when the
     * layer has no free link record. */
    uint32_t (*update_conn)(void *link);
    /* (HCI link record) a peer connected an ACL link. */
    void (*connect_ind)(void *link);
    /* (HCI link record, BTH_LINK_CONNECTED or BTH_LINK_CONNECT_FAILED) the outcome of an
     * outgoing ACL connection. */
    void (*connect_cfm)(void *link, uint32_t success);
    /* (device address, controller type: 3 LE, any other value BR/EDR) a link is gone. */
    void (*disconnect_ind)(const uint8_t *address, uint32_t ctrlType);
    /* (buffer behind the 4-byte ACL header, handle, packet-boundary flag, broadcast flag) one
     * ACL packet; the layer locks what it keeps, HCI frees its own reference afterwards. */
    void (*receive)(BLM_BUF *buf, uint16_t handle, uint8_t pbf, uint8_t bcf);
    /* (HCI link record, result) a security request on the link ended. */
    void (*security_cfm)(BtHConnRec *link, uint32_t result);
    /* () the highest and the lowest security level (0 to 3) the layer's services require. */
    uint8_t (*max_security_level)(void);
    uint8_t (*min_security_level)(void);
    /* (controller type) the controller took packets back: the layer's sender may send. */
    void (*sender_event)(uint32_t ctrlType);
} BTH_LINK_EVENTS;

void BtH_RegisterLinkEvents(const BTH_LINK_EVENTS *events); /* NULL removes */
const BTH_LINK_EVENTS *BtH_LinkEvents(void);                /* in force, NULL if none */
}
