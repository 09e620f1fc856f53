/* Calls of the GATT server into the Security Manager and the built-in LE services (the GATT
 * service created first, then the GAP service). */
#pragma once

#include <stdint.h>

#include "BLE_GAP.h"
#include "BLE_SM.h"
#include "blp_gatt_api.h"
#include "BLS_Generic_Attribute_Server.h"
#include "bls_gap_server.h"
