/* HID forwarding, not built in this system. */
#pragma once

#include <stdint.h>

extern "C" {
uint32_t BLP_HID_Forwarder_Init(void);
uint32_t BLP_HID_Forwarder_Destroy(void);
}
