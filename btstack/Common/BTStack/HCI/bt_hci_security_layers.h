/* Calls of the HCI security and link handling into L2CAP, as this layer makes them. */
#pragma once

#include <stdint.h>

#include "bt_hci_user_policy.h"
#include "bt_l2cap_service.h"
