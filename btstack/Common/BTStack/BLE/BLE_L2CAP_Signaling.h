/* The LE signalling channel (fixed channel 5 of an LE link): the commands L2CAP's LE
 * credit-based channels send through it. Each record holds the command's data fields in
 * their order on the air; each send returns 1 when the command was queued, 0 otherwise, and
 * takes the L2CAP link index 0..5 first. */
#pragma once

#include <stdint.h>

typedef struct BLE_L2CAP_SIGNALING_CONN_REQ {
    uint16_t lePsm;
    uint16_t sourceCid;
    uint16_t mtu;
    uint16_t mps;
    uint16_t initialCredits;
} BLE_L2CAP_SIGNALING_CONN_REQ;

typedef struct BLE_L2CAP_SIGNALING_CONN_RSP {
    uint16_t destinationCid;
    uint16_t mtu;
    uint16_t mps;
    uint16_t initialCredits;
    uint16_t result;
} BLE_L2CAP_SIGNALING_CONN_RSP;

typedef struct BLE_L2CAP_SIGNALING_CREDIT {
    uint16_t cid;
    uint16_t credits;
} BLE_L2CAP_SIGNALING_CREDIT;

typedef struct BLE_L2CAP_SIGNALING_DISCONN {
    uint16_t destinationCid;
    uint16_t sourceCid;
} BLE_L2CAP_SIGNALING_DISCONN;

extern "C" {
uint32_t BLE_L2CAP_Signaling_SendConnectionRequest(uint8_t link, uint8_t identifier,
                                                   const BLE_L2CAP_SIGNALING_CONN_REQ *record);
uint32_t BLE_L2CAP_Signaling_SendConnectionResponse(uint8_t link, uint8_t identifier,
                                                    const BLE_L2CAP_SIGNALING_CONN_RSP *record);
/* With a new identifier. */
uint32_t BLE_L2CAP_Signaling_SendLEFlowControlCredit(uint8_t link, const BLE_L2CAP_SIGNALING_CREDIT *record);
uint32_t BLE_L2CAP_Signaling_SendDisconnectionRequest(uint8_t link, uint8_t identifier,
                                                      const BLE_L2CAP_SIGNALING_DISCONN *record);
uint32_t BLE_L2CAP_Signaling_SendDisconnectionResponse(uint8_t link, uint8_t identifier,
                                                       const BLE_L2CAP_SIGNALING_DISCONN *record);
}
