/* Hex dump of memory to the log, used by the buffer debug output. */
#pragma once

#include <stdint.h>

extern "C" {
/* Shows the first min(length, maximum) bytes in lines of 16 (hex | text) under BT_LOG, then
 * "...N bytes more..." when the length exceeds the maximum. Nothing for null memory, a length
 * below 1 or a maximum of 0. */
void azurn_log_dump_memory(const void *memory, int32_t length, uint32_t maximum);
}
