/* Scan modes and discoverability: the Scan_Enable value asked for, nested suspensions of it,
 * the inquiry access codes, page and event-filter settings. */
#pragma once

#include <stdint.h>

#define BTH_SCAN_NONE 0u
#define BTH_SCAN_INQUIRY 1u
#define BTH_SCAN_PAGE 2u
#define BTH_SCAN_BOTH 3u
#define BTH_GIAC_LAP 0x8B33u
#define BTH_LIAC_LAP 0x8B00u
#define BTH_PAGE_GUARD_DEFAULT_MS 7000u

extern "C" {
void BtH_WriteScanEnable(uint8_t value);
/* Stored always; sent unless a deactivation runs (then sent by the last reactivation). */
void BtH_SetDiscMode(uint16_t mode);
void BtH_GetDiscMode(uint16_t *out);
void BtH_DeactivateDiscMode(void);
void BtH_ReactivateDiscMode(void);
/* Limited: the limited-discoverable bit of the class of device set and both access codes (GIAC
 * and LIAC) written; otherwise the bit cleared and the GIAC alone; then the class of device. */
void BtH_SetDiscoverability(uint32_t limited);
/* Write Current IAC LAP: count LAPs given by their low 16 bits (high byte 0x9E); at most 2. */
void BtH_Write_Current_IAC_LAP(uint8_t count, const uint16_t *laps);
/* Write Page Timeout; the remote-name guard becomes slots x 0.625 ms + 500 ms. */
void BtH_SetPageTO(uint16_t slots);
uint64_t BtH_GetPageGuardMs(void);
void BtH_SetEventFilter(uint8_t filterType, uint8_t conditionType, const uint8_t *condition,
                        uint8_t conditionLen);
void BtH_EnableDeviceUnderTestMode(void);
/* Mode 0, counter 0, guard 7,000 ms (the start-up's step). */
void BtH_InitScanState(void);
}
