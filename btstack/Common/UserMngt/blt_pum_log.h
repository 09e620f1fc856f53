/* How BPUM's processors log the message they are given. */
#pragma once

#include <stdint.h>

extern "C" {
/* "APP_OSMSG: MSG=<name>[id]/PRM=[param]" at debug level, or {id, param} in binary for an id
 * without a name. */
void BLT_PUM_LogMessage(uint32_t msgId, uint32_t param);
}
