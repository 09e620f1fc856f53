/* The LE address record HCI reads from its LE events and hands to the LE host. */
#pragma once

#include <stdint.h>

extern "C" {
/* Six address bytes, least significant first as on HCI; type 0 public, 1 random. 10 bytes,
 * passed by value. */
typedef struct __attribute__((packed, aligned(2))) BLE_GAP_ADDRESS {
    uint8_t addr[6];
    uint32_t type;
} BLE_GAP_ADDRESS;
static_assert(sizeof(BLE_GAP_ADDRESS) == 10, "the LE address record is 10 bytes");
}
