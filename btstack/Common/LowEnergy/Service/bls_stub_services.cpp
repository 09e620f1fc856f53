// The empty LE service modules.
#include "bls_stub_services.h"

extern "C" {
// Gives the service tables real functions to point to for modules that have no body: each call
// returns at once, touches no state and ignores the user handle, so neither order nor repetition
// matters. The set of functions per module matches the tables in bls_services.cpp, where a body
// added here would run at its entry's place.
void BLS_BAS_Server_Init(void) {}
void BLS_BAS_Server_Destroy(void) {}
void BLS_BAS_Server_Process_Connection(uint16_t) {}
void BLS_BAS_Server_Process_Disconnection(uint16_t) {}
void BLS_BAS_Server_Process_Delete(uint16_t) {}
void BLS_DIS_Server_Init(void) {}
// This module has a life cycle only; no connection, disconnection or deletion reaches it.
void BLS_DIS_Server_Destroy(void) {}
void BLS_IAS_Server_Init(void) {}
void BLS_IAS_Server_Destroy(void) {}
// Disconnection is the one link event this module is called for.
void BLS_IAS_Server_Process_Disconnection(uint16_t) {}
void BLS_LLS_Server_Init(void) {}
void BLS_LLS_Server_Destroy(void) {}
void BLS_LLS_Server_Process_Connection(uint16_t) {}
void BLS_LLS_Server_Process_Disconnection(uint16_t) {}
void BLS_LLS_Server_Process_Delete(uint16_t) {}
void BLS_TPS_Server_Init(void) {}
void BLS_TPS_Server_Destroy(void) {}
void BLS_TPS_Server_Process_Connection(uint16_t) {}
// Connection and deletion are this module's only link events; the disconnection list has no entry
// for it.
void BLS_TPS_Server_Process_Delete(uint16_t) {}
void BLS_TPS_Server_ReadPowerLevelCb(void) {}
void BLS_HRS_Server_Init(void) {}
void BLS_HRS_Server_Destroy(void) {}
void BLS_HRS_Server_Process_Connection(uint16_t) {}
void BLS_HRS_Server_Process_Disconnection(uint16_t) {}
void BLS_HRS_Server_Process_Delete(uint16_t) {}
void BLS_RSCS_Server_Init(void) {}
void BLS_RSCS_Server_Destroy(void) {}
void BLS_RSCS_Server_Process_Connection(uint16_t) {}
void BLS_RSCS_Server_Process_Disconnection(uint16_t) {}
void BLS_RSCS_Server_Process_Delete(uint16_t) {}
void BLS_CTS_Server_Init(void) {}
void BLS_CTS_Server_Destroy(void) {}
void BLS_CTS_Server_Process_Connection(uint16_t) {}
void BLS_CTS_Server_Process_Disconnection(uint16_t) {}
void BLS_CTS_Server_Process_Delete(uint16_t) {}
void BLP_FindMe_Locator_Init(void) {}
void BLP_FindMe_Locator_Destroy(void) {}
void BLP_FindMe_Locator_Process_Connection(uint16_t) {}
void BLP_FindMe_Locator_Process_Disconnection(uint16_t) {}
void BLP_FindMe_Locator_Process_Delete(uint16_t) {}
void BLP_TIP_Client_Init(void) {}
void BLP_TIP_Client_Destroy(void) {}
void BLP_TIP_Client_Process_Connection(uint16_t) {}
void BLP_TIP_Client_Process_Disconnection(uint16_t) {}
void BLP_TIP_Client_Process_Delete(uint16_t) {}

} // extern "C"
