/* BR/EDR security settings the start-up writes. */
#pragma once

#include <stdint.h>

extern "C" {
/* Write Simple Pairing Mode (0x0C56); the mode is kept. */
void BtH_BC_WriteSimplePairingMode(uint8_t mode);
uint8_t BtH_GetSimplePairingMode(void);
/* 1 when the application wants Simple Pairing and the controller has it. */
uint32_t BtH_SimplePairingInUse(void);
/* Write Authentication Enable (0x0C20). */
void BtH_EnableAuth(uint8_t value);
}
