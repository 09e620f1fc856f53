/* Calls of the trace decoder and the debug task into the layers they report on (HCI connections,
 * audio links and pairing, the Broadcom driver, L2CAP), as these two make them. */
#pragma once

#include <stdint.h>

#include "bt_hci_evt_layers.h"
#include "bt_l2cap_layers.h"
#include "bt_l2cap_log.h"
#include "bto_conn.h"
#include "bto_debug.h"

extern "C" {
/* HCI: an ACL link to the address. */
void BtH_LP_ConnectReq(const uint8_t *address);
/* HCI audio links (adding one is declared with the HCI events' layers). */
void BtH_Remove_Audio_Link(const uint8_t *address);
void BtH_Change_SCO_PacketType(const uint8_t *address, uint16_t packetTypes);
/* HCI pairing: the pairing method with the peer (0 without Simple Pairing on both sides). */
uint8_t BtH_GetPairingMode(const uint8_t *address);
void BtH_RequestAuthentication(const uint8_t *address, uint8_t level, uint8_t keyRequirement);
/* 0 nothing yet, 1 authenticated, 2 encrypted, 0xFFFF without link. */
uint16_t BtH_GetSecurityLevel(const uint8_t *address);
void BtH_SetEncryption(const uint8_t *address, uint8_t on);
/* Broadcom vendor peek and poke: 1 sent, 0 not. */
uint32_t BtH_Broadcom_Peek_Poke(uint8_t sub, uint8_t byte, uint32_t word1, uint32_t word2);
}
