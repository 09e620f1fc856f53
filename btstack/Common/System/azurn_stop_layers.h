/* Calls of the kernel layer's boot and stop sequence into the layers above it (application
 * interface, streaming), as this layer makes them. */
#pragma once

#include <stdint.h>

#include "blt_api.h"
#include "blt_pum.h"
#include "blt_pum_pairing.h"
#include "blt_streaming.h"
#include "bt_hci_interface.h"

extern "C" {
void BtK_Init_ModeReqPool(void);
}
