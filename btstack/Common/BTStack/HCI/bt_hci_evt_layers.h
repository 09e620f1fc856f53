/* Calls of the event handling into Parts built later (link policy, synchronous links, L2CAP,
 * statistics, the LE host, the user manager, vendor drivers), as this layer makes them. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_conn.h"
#include "bt_hci_interface.h"
#include "bt_hci_le_evt.h"
#include "bt_hci_link_settings.h"

extern "C" {
/* The link's packet types sent again after its features changed. */
void BtH_Change_ACL_PacketType(uint16_t index);

/* Synchronous links: the vendor SCO path (0 from ConnectSco: the caller raises the message),
 * the air coding of an air mode, the acceptance and rejection of a request. */
void BtH_Specific_AllocSco(uint16_t index, uint16_t aclHandle, uint8_t airCoding);
uint32_t BtH_Specific_ConnectSco(uint16_t index, uint16_t handle, uint32_t flags, uint32_t message);
void BtH_Specific_FreeSco(uint16_t index, uint16_t handle, uint8_t airCoding);
void BtH_LC_Process_Sco_Connection_Request(uint16_t index);
void BtH_LC_Accept_Synchro_Connection_Request(uint16_t index, uint16_t maxLatency, uint8_t airCoding,
                                              uint8_t retransmission, uint16_t packetTypes);
void BtH_LC_Reject_Synchro_Connection(const uint8_t *address, uint8_t reason);
/* Sets up an SCO (esco 0) or eSCO link to the device on its ACL link. */
void BtH_Add_AudioSynchronous_Link(const uint8_t *address, uint32_t esco);

/* L2CAP's link indications. */
uint32_t BtL_Update_Conn(void *link);
void BtL_LP_ConnectInd(void *link);
void BtL_LP_DisconnectInd(const uint8_t *address, uint32_t ctrlType);

/* Channel statistics. */
void Bt_QOS_flushed_packet(void *qos);
void Bt_QOS_SetMaxSlot(uint8_t slots);

/* User manager: 1 unless role-switch policy is forbidden. */
uint32_t BLT_PUM_IsRoleSwitchPolicyAllowed(void);

/* Infineon driver: its signal processing set-up on a new link. */
void BtH_Infineon_SignalProcConfig(uint16_t handle, uint16_t value, uint16_t mask);
}
