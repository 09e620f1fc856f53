/* The stack's result codes (0 success) and their texts. */
#pragma once

#include <stdint.h>

extern "C" {
/* The text of codes 0 to 66; any other code as "Azurn Result <code>" in one static buffer
 * that the next such call overwrites. */
const char *Azurn_ResultToString(uint32_t result);
}
