/* The GAP client: discovers a connected peer's GAP service once per connection and reads its
 * Device Name or Appearance. Callbacks run without the client's locks. */
#pragma once

#include <stdint.h>

typedef void (*BLS_GAP_CLIENT_NAME_CB)(uint16_t userHandle, uint16_t status, const char *name,
                                       void *context);
typedef void (*BLS_GAP_CLIENT_APPEARANCE_CB)(uint16_t userHandle, uint16_t status,
                                             uint16_t appearance, void *context);

extern "C" {
void BLS_GAP_Client_Init(void);
void BLS_GAP_Client_Destroy(void);

/* 0 when the read started (its outcome comes to the callback), 16 for a null callback or a
 * user without an entry, 67 when the user is not connected or a read is under way. The name
 * holds at most 248 bytes. */
uint32_t BLS_GAP_Client_GetDeviceName(uint16_t userHandle, BLS_GAP_CLIENT_NAME_CB callback,
                                      void *context);
uint32_t BLS_GAP_Client_GetAppearance(uint16_t userHandle, BLS_GAP_CLIENT_APPEARANCE_CB callback,
                                      void *context);

void BLS_GAP_Client_Process_Connection(uint16_t userHandle);
void BLS_GAP_Client_Process_Disconnection(uint16_t userHandle);
void BLS_GAP_Client_Process_Delete(uint16_t userHandle);
}
