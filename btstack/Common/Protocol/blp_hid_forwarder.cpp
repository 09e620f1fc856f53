// HID forwarding is not built in this system.
#include "blp_hid_forwarder.h"

extern "C" {

uint32_t BLP_HID_Forwarder_Init(void)
{
    return 0;
}

uint32_t BLP_HID_Forwarder_Destroy(void)
{
    return 0;
}
}
