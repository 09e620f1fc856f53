/* Calls of the event handling into the layers above it (L2CAP,
 * statistics, the LE host, vendor drivers), as this layer makes them. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_conn.h"
#include "bt_hci_interface.h"
#include "bt_hci_le_evt.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_sco.h"
#include "bt_qos.h"

extern "C" {
/* L2CAP's link indications. */
uint32_t BtL_Update_Conn(void *link);
void BtL_LP_ConnectInd(void *link);
void BtL_LP_DisconnectInd(const uint8_t *address, uint32_t ctrlType);

/* Infineon driver: its signal processing set-up on a new link. */
void BtH_Infineon_SignalProcConfig(uint16_t handle, uint16_t value, uint16_t mask);
}
