/* The LE host's and the user manager's functions L2CAP calls, as this layer makes them. */
#pragma once

#include <stdint.h>

#include "BLE_L2CAP_Signaling.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "blm_buf.h"
#include "blt_pum_accept_service.h"
#include "blt_pum_release_timer.h"

extern "C" {

/* The consumers of the LE fixed channels: (HCI connection index, PDU); the PDU stays L2CAP's. */
void Bt_ATT_DataCb(uint16_t connIdx, BLM_BUF *buf);

/* Users. */
uint16_t BLM_USER_GetUserFromBDAdd(const uint8_t *address);


/* The user manager: users being stopped and their state. */
uint32_t BLM_USER_IsBeingStopped(uint16_t user);
uint16_t BLM_USER_GetState(uint16_t user);
}
