/* Calls of SDP into RFCOMM's connection API, as SDP makes them. */
#pragma once

#include <stdint.h>

#include "blm_user.h"
#include "blt_api.h"          /* RFCOMM's hidden server channel (21 only) */
#include "bt_l2cap_service.h" /* L2CAP's BR/EDR channels */
