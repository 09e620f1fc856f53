// The chip maker's BCM2035 mini-driver is supplied with the product's Broadcom support; this
// build carries none, so the legacy download sends no mini-driver line.
#include "bt_hci_broadcom.h"

extern "C" {
const char BCM2035_MiniDrv[] = "";
const uint32_t BCM2035_MiniDrvSize = 0;
}
