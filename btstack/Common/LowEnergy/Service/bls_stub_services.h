/* LE service modules compiled in without a body: the GATT service module calls their life
 * cycle and link events, and nothing happens. */
#pragma once

#include <stdint.h>

extern "C" {
/* Battery service server. */
void BLS_BAS_Server_Init(void);
void BLS_BAS_Server_Destroy(void);
void BLS_BAS_Server_Process_Connection(uint16_t userHandle);
void BLS_BAS_Server_Process_Disconnection(uint16_t userHandle);
void BLS_BAS_Server_Process_Delete(uint16_t userHandle);
/* Device Information service server. */
void BLS_DIS_Server_Init(void);
void BLS_DIS_Server_Destroy(void);
/* Immediate Alert service server. */
void BLS_IAS_Server_Init(void);
void BLS_IAS_Server_Destroy(void);
void BLS_IAS_Server_Process_Disconnection(uint16_t userHandle);
/* Link Loss service server. */
void BLS_LLS_Server_Init(void);
void BLS_LLS_Server_Destroy(void);
void BLS_LLS_Server_Process_Connection(uint16_t userHandle);
void BLS_LLS_Server_Process_Disconnection(uint16_t userHandle);
void BLS_LLS_Server_Process_Delete(uint16_t userHandle);
/* Tx Power service server. */
void BLS_TPS_Server_Init(void);
void BLS_TPS_Server_Destroy(void);
void BLS_TPS_Server_Process_Connection(uint16_t userHandle);
void BLS_TPS_Server_Process_Delete(uint16_t userHandle);
void BLS_TPS_Server_ReadPowerLevelCb(void);
/* Heart Rate service server. */
void BLS_HRS_Server_Init(void);
void BLS_HRS_Server_Destroy(void);
void BLS_HRS_Server_Process_Connection(uint16_t userHandle);
void BLS_HRS_Server_Process_Disconnection(uint16_t userHandle);
void BLS_HRS_Server_Process_Delete(uint16_t userHandle);
/* Running Speed and Cadence service server. */
void BLS_RSCS_Server_Init(void);
void BLS_RSCS_Server_Destroy(void);
void BLS_RSCS_Server_Process_Connection(uint16_t userHandle);
void BLS_RSCS_Server_Process_Disconnection(uint16_t userHandle);
void BLS_RSCS_Server_Process_Delete(uint16_t userHandle);
/* Current Time service server (its converters: bls_cts_converters.h). */
void BLS_CTS_Server_Init(void);
void BLS_CTS_Server_Destroy(void);
void BLS_CTS_Server_Process_Connection(uint16_t userHandle);
void BLS_CTS_Server_Process_Disconnection(uint16_t userHandle);
void BLS_CTS_Server_Process_Delete(uint16_t userHandle);
/* Find Me locator. */
void BLP_FindMe_Locator_Init(void);
void BLP_FindMe_Locator_Destroy(void);
void BLP_FindMe_Locator_Process_Connection(uint16_t userHandle);
void BLP_FindMe_Locator_Process_Disconnection(uint16_t userHandle);
void BLP_FindMe_Locator_Process_Delete(uint16_t userHandle);
/* Time client. */
void BLP_TIP_Client_Init(void);
void BLP_TIP_Client_Destroy(void);
void BLP_TIP_Client_Process_Connection(uint16_t userHandle);
void BLP_TIP_Client_Process_Disconnection(uint16_t userHandle);
void BLP_TIP_Client_Process_Delete(uint16_t userHandle);
}
