/* The GATT service client: per-user entries, reset at connection and deletion; it has no
 * procedure. */
#pragma once

#include <stdint.h>

extern "C" {
void BLS_GAPS_Client_Init(void);
void BLS_GAPS_Client_Destroy(void);
void BLS_GAPS_Client_Process_Connection(uint16_t userHandle);
void BLS_GAPS_Client_Process_Delete(uint16_t userHandle);
}
