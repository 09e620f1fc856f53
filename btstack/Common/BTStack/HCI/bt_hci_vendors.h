/* The vendor controller drivers as the start-up installs them, by manufacturer. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

extern "C" {
uint32_t BtHEricssonSpecificInit(uint32_t event, uint16_t opcode, uint8_t status, BLM_BUF *params);
void BtHEricssonSpecificCmdComplete(uint16_t opcode, uint8_t status, const uint8_t *returns,
                                    uint32_t length);

uint32_t BtHBroadcomSpecificInit(uint32_t event, uint16_t opcode, uint8_t status, BLM_BUF *params);
void BtHBroadcomSpecificCmdComplete(uint16_t opcode, uint8_t status, const uint8_t *returns,
                                    uint32_t length);
/* The application's FM/RDS completion callback (null: none). */
typedef void (*BtH_Broadcom_FMRDSCb)(uint8_t reg, uint8_t rw, uint8_t status, uint8_t length,
                                     const uint8_t *data);
extern BtH_Broadcom_FMRDSCb BtHBroadcomFMRDSCmdCompleteCb;

uint32_t BtH_CSR_SpecificInit(uint32_t event, uint16_t opcode, uint8_t status, BLM_BUF *params);
void BtH_CSR_SpecificEvent(uint8_t channel, uint32_t length, const uint8_t *message);
/* Sends the raw fast H4 synchronisation on the UART; what the send returns. */
int32_t BtH_CSR_BCSPSendFastH4SyncPacket(uint32_t uart);

uint32_t BtHInfineonSpecificInit(uint32_t event, uint16_t opcode, uint8_t status, BLM_BUF *params);
void BtHInfineonSpecificCmdComplete(uint16_t opcode, uint8_t status, const uint8_t *returns,
                                    uint32_t length);
void BtHInfineonSpecificEvent(uint8_t code, uint32_t length, const uint8_t *data);
/* The vendor event hook of every start-up before a driver is chosen. */
void BtHSpecificEventOnStartUp(uint8_t code, uint32_t length, const uint8_t *data);

uint32_t BtHMarvellSpecificInit(uint32_t event, uint16_t opcode, uint8_t status, BLM_BUF *params);
void BtHMarvellSpecificCmdComplete(uint16_t opcode, uint8_t status, const uint8_t *returns,
                                   uint32_t length);
void BtHMarvellSpecificEvent(uint8_t code, uint32_t length, const uint8_t *data);

uint32_t BtHTISpecificInit(uint32_t event, uint16_t opcode, uint8_t status, BLM_BUF *params);
void BtHTISpecificCmdComplete(uint16_t opcode, uint8_t status, const uint8_t *returns,
                              uint32_t length);
void BtHTISpecificEvent(uint8_t code, uint32_t length, const uint8_t *data);

/* The Low Energy start-up, one step per command result: 0 while it goes on, 1 when finished,
 * 2 when it stopped (its step sends nothing more). Kind 4 finishes at once. */
#define BTH_LE_INIT_RUNNING 0u
#define BTH_LE_INIT_DONE 1u
#define BTH_LE_INIT_STOPPED 2u
uint32_t BtH_LE_SpecificInit(uint32_t kind, uint16_t opcode, uint8_t status, BLM_BUF *params);
}
