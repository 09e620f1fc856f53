/* Calls of LE GAP into the built-in GAP service, as this layer makes them: the GAP service's
 * Device Name (it applies its own length limit) and Appearance values. */
#pragma once

#include "bls_gap_server.h"
