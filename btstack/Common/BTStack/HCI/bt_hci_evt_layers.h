/* Calls of the event handling into the vendor drivers, as this layer makes them. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_conn.h"
#include "bt_hci_interface.h"
#include "bt_hci_le_evt.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_sco.h"

extern "C" {

/* Infineon driver: its signal processing set-up on a new link. */
void BtH_Infineon_SignalProcConfig(uint16_t handle, uint16_t value, uint16_t mask);
}
