/* The GATT service server (primary service 0x1801): the Service Changed characteristic, with
 * per user the handle range changed since the user last confirmed, indicated 10 ms after a
 * bonded user with indications on connects again. */
#pragma once

#include <stdint.h>

/* The per-user tables of the built-in services. */
#define BLS_USER_ENTRIES 18u
/* The Service Changed indication's delay after the connection. */
#define BLS_GAPS_INDICATION_DELAY_MS 10u

extern uint32_t BLS_GAPS_MemModuleId;

extern "C" {
void BLS_GAPS_Server_Init(void);
void BLS_GAPS_Server_Destroy(void);
/* 0, 65 when created already, 65535 or the server's error. */
uint32_t BLS_GAPS_Server_CreateV01_00(void);
void BLS_GAPS_Server_Free(void);

/* Records a changed handle range for every user the service knows. */
void BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange(uint16_t startHandle, uint16_t endHandle);

/* Events of the user's link and of the indication. */
void BLS_GAPS_Server_Process_Connection(uint16_t userHandle);
void BLS_GAPS_Server_Process_Disconnection(uint16_t userHandle);
void BLS_GAPS_Server_Process_Delete(uint16_t userHandle);
void BLS_GAPS_Server_Process_Indication_OK(uint16_t userHandle);
void BLS_GAPS_Server_Process_Indication_Timeout(uint16_t userHandle);
/* The delay's end (parameter the user handle): the indication is sent. */
void BLS_GAPS_Server_TimerCb(uint32_t event, uint32_t userHandle);
}
