/* Calls of the stack's start-up and exit into the layers it composes (kernel life cycle, user
 * management, application interface, RFCOMM, Low Energy, GATT, L2CAP sender, the K7AB
 * thread), as this layer makes them. */
#pragma once

#include <stdint.h>

#include "bt_rfcomm.h"
#include "BLE_GAP.h"
#include "BLE_User.h"
#include "blm_gatt_service.h"
#include "blm_gatt_tools.h"

extern "C" {
/* Handlers of the hosted modules. */
void BLT_PUM_Main(uint32_t msg_id, uint32_t param);
void BLT_API_Main(uint32_t msg_id, uint32_t param);

void Azurn_LifeCycle_Init(void);
void Azurn_LifeCycle_Destroy(void);
void BLT_PUM_APP_Init(void);

void BtL_Sender_SetExitEvent(void);
void BtL_Sender_ThreadExit(void);
void BLM_K7AB_ThreadExit(void);
void BLM_K7AB_ThreadDelete(void);
void BLP_GATT_ClientDestroy(void);
void BLP_GATT_ServerDestroy(void);
void Bt_ATT_Destroy(void);
}
