/* The start of the Infineon init record (slot 3) as far as the HCI core reads it: the chip
 * code the driver writes after the common head. */
#pragma once

#include <stdint.h>

#include "bt_hci_init.h"

#define BTH_INFINEON_CHIP_8753 0x23u
#define BTH_INFINEON_CHIP_8763 0x24u

typedef struct BtH_InfineonInfoHead {
    BtH_InitInfoHead head;
    uint32_t unused[2];
    uint16_t chip;
} BtH_InfineonInfoHead;
