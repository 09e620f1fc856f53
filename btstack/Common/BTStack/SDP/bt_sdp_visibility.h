/* Hidden services (their records invisible to searches, their profile UUIDs out of the EIR),
 * the service-handle tables and the Apple protocol UUIDs. */
#pragma once

#include <stdint.h>

#include "bt_sdp_uuid.h"

#define BTS_FORBIDDEN_SERVICES_NB 55u

extern "C" {
extern uint16_t BtsForbiddenServices[BTS_FORBIDDEN_SERVICES_NB][4];
extern uint16_t BtsForbiddenServicesCount;

/* Adds (1) or removes (0) a handle, then updates the EIR profile list; the count, 0xFFFF when
 * the list was cleared (upper half 0xFFFF) or is full. */
uint16_t BtS_Set_ForbiddenServices(uint16_t upper, uint16_t lower, uint32_t add,
                                   uint32_t rewriteEir);
uint32_t BtS_API_IsForbiddenService(uint32_t handle);
/* Entry index of a four-word key, 0xFFFF when absent. */
uint16_t BtS_API_Find_ForbiddenServices(const uint16_t *key);
void BtS_Update_SupportedProfilesClasses(uint32_t handle, uint32_t enable, uint32_t rewriteEir);
uint8_t BtS_API_Is_IAP_Visible(void);
uint32_t BtS_API_GetServiceRechandleFromLocalSCN(uint8_t channel);
uint8_t BtS_API_GetServiceLocalSCNFromRechandle(uint32_t handle);
const BtS_UUID_DESC *BtS_API_getUUID(uint32_t index);
uint32_t BtS_API_Get_UUID_LittleEndian(uint8_t *destination, uint32_t index);
/* Empties the list (stack start). */
void BtS_ClearForbiddenServices(void);
}
