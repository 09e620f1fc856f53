/* The remote-controller link, the relay as LE central, as the APP module drives it. */
#pragma once

#include <stdint.h>

extern "C" {
void APP_BLE_Master_Init(uint8_t productType);
/* The paired remote's address text; 1 parsed, 0 not. */
uint32_t APP_BLE_Master_SetPairedAddress(const char *address);
void APP_BLE_Master_Start(void);
void APP_BLE_Master_StopScan(void);
void APP_BLE_Master_RestartScan(void);
void APP_BLE_Master_Connection_Evt(uint16_t userHandle);
void APP_BLE_Master_Disonnection_Evt(void);
void APP_BLE_Master_UserDeleted_Evt(uint16_t userHandle);
}
