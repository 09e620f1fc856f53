/* What the synchronous (SCO and eSCO) link handling asks of the controller and the peer. */
#pragma once

#include <stdint.h>

/* Air codings of the voice setting. */
#define BTH_AIR_CODING_CVSD 0u
#define BTH_AIR_CODING_ULAW 1u
#define BTH_AIR_CODING_ALAW 2u
#define BTH_AIR_CODING_TRANSPARENT 3u

extern "C" {
/* The air coding of an HCI air mode (0 for an unknown one). */
uint8_t BtH_GetAirCodingFormat(uint8_t airMode);
/* 1 when both the controller (extended SCO links) and the peer (LMP feature 31, as the user
 * manager keeps it) support eSCO; 0 for a null address. */
uint32_t BtH_IsESCOSupported(const uint8_t *address);
}
