/* The SDP lookup of a client slot: where the wanted OBEX service lives on the peer (its
 * RFCOMM channel, and its supported features when the profile asks), then the connection
 * attempt over the protocols still possible. */
#pragma once

#include <stdint.h>

/* Lookup steps. */
#define BTO_SDP_STEP_FEATURES 0u
#define BTO_SDP_STEP_PSM 1u
#define BTO_SDP_STEP_CHANNEL 2u

/* Option bit: read the remote supported features after the channel. */
#define BTO_OPTION_FEATURES 0x1u

#define BTO_UUID_IRMC_SYNC 0x1104u
#define BTO_PROTOCOL_L2CAP_BITS 0x60000u

extern "C" {
void BtO_SDP_RequestConnInfo(uint16_t slot);
void BtO_SDP_RequestRFCOMMInfo(uint16_t slot);
/* The SDP client's answer; context is the slot index. */
void BtO_SDP_ResponseCB(uint16_t user, uint32_t messageId, const uint8_t *data, uint16_t length,
                        uint32_t context);
void BtO_SDP_Exit(uint16_t slot);
}
