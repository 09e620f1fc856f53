/* Calls of the kernel layer's boot and stop sequence into layers built later (application
 * interface, streaming), as this layer makes them. */
#pragma once

#include <stdint.h>

#include "blt_pum.h"
#include "blt_streaming.h"
#include "blt_pum_pairing.h"
#include "bt_hci_interface.h"

extern "C" {
void BLT_API_AbortWaitingConnectionsEx(uint32_t unused);
void BtK_Init_ModeReqPool(void);
}
