/* The SDP server's answer side. */
#pragma once

#include <stdint.h>

#include "bt_sdp_element.h"

extern "C" {
/* Handles (4 big-endian bytes each) of the visible records matching every UUID of the pattern
 * sequence, built-in records first; at most capacity; their number. */
uint32_t BtS_Sv_RecHndSearch(uint8_t *destination, uint32_t capacity, const BtS_Element *pattern);
/* Sends one PDU with the transaction identifier of the request being answered. */
void BtS_SendRspPDU(uint16_t index, uint8_t pdu, const uint8_t *data, uint16_t length,
                    const uint8_t *cont, uint16_t contLength);
}
