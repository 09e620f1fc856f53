/* The stack's result codes (0 success) and their texts. */
#pragma once

#include <stdint.h>

/* The codes the stack's calls name. */
enum {
    AZURN_RES_OK = 0,
    AZURN_RES_ERROR = 1,
    AZURN_RES_NO_MEMORY = 3,
    AZURN_RES_INVALID_PARAMS = 4,
    AZURN_RES_NOT_IMPLEMENTED = 5,
    AZURN_RES_NO_RESOURCES = 6,
    AZURN_RES_NOT_FOUND = 8,
    AZURN_RES_ALREADY_SET = 10,
    AZURN_RES_NOT_SET = 11,
    AZURN_RES_ERROR_STATE = 12,
    AZURN_RES_WRITE_FAILED = 13,
    AZURN_RES_SQL_PREPARE = 21,
    AZURN_RES_SQL_BIND = 22,
    AZURN_RES_SQL_STATEMENT = 23,
    AZURN_RES_SQL_FETCH = 24,
};

extern "C" {
/* The text of codes 0 to 66; any other code as "Azurn Result <code>" in one static buffer
 * that the next such call overwrites. */
const char *Azurn_ResultToString(uint32_t result);
}
