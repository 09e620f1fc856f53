/* The controller's answers to commands and its reports of sent data: Command Complete, Command
 * Status and Number Of Completed Packets, each given the event buffer (data at the event code)
 * after the dispatcher's length check. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_company.h"
#include "bt_hci_conn.h"

#define BTH_STATUS_CMD_DISALLOWED 12u

/* The local OOB values of the last Read Local OOB Data: pairing secrets, never logged. */
typedef struct BtH_OOBData {
    uint8_t present;
    uint8_t address[6];
    uint8_t hash[16];
    uint8_t randomizer[16];
} BtH_OOBData;

extern "C" {
extern BtH_OOBData BtHLocalOOB;
/* The one-shot callback of a Read Clock of the local clock (no link). */
extern BtH_ReadClockCb BtHLocalReadClockCb;

void BtH_Rx_CommandComplete(BLM_BUF *buf);
void BtH_Rx_CommandStatus(BLM_BUF *buf);
void BtH_Rx_NumberOfCompletedPackets(BLM_BUF *buf);
/* The per-opcode processing; buf holds the return parameters after the status byte. */
void BtH_Process_Cmd_Complete(uint16_t opcode, uint8_t status, BLM_BUF *buf);
void BtH_Process_Cmd_Status(uint16_t opcode, uint8_t status);
/* Host Number Of Completed Packets for at most 6 handles, written at once outside the command
 * queue and credits (the controller does not answer it). */
void BtH_NumberOfCompletedPackets(uint8_t count, const uint16_t *handles,
                                  const uint16_t *completed);
}
