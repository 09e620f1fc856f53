/* Calls of the LE signalling channel into the LE credit-based channels, as this layer makes
 * them (link: the L2CAP link index). */
#pragma once

#include <stdint.h>

extern "C" {
void BtL_LECBFC_ProcessConnectionRequest(uint8_t link, uint8_t identifier, uint16_t lePsm, uint16_t sourceCid,
                                         uint16_t mtu, uint16_t mps, uint16_t initialCredits);
void BtL_LECBFC_ProcessConnectionResponse(uint8_t link, uint8_t identifier, uint16_t destinationCid, uint16_t mtu,
                                          uint16_t mps, uint16_t initialCredits, uint16_t result, uint32_t valid);
void BtL_LECBFC_ProcessLEFlowControlCredit(uint8_t link, uint16_t cid, uint16_t credits);
/* 1 handled, 0 no such channel. */
uint32_t BtL_LECBFC_ProcessDisconnectionRequest(uint8_t link, uint8_t identifier, uint16_t destinationCid,
                                                uint16_t sourceCid);
void BtL_LECBFC_ProcessDisconnectionResponse(uint8_t link, uint8_t identifier, uint16_t destinationCid,
                                             uint16_t sourceCid);
void BtL_LECBFC_ProcessCommandReject(uint8_t link, uint8_t identifier, uint16_t reason);
}
