/* {id, name} tables that name identifiers in logs, and their look-ups: the stack's layers and
 * the versit codecs share them. */
#pragma once

#include <stdint.h>

#define BLM_VCOMMON_BAD_ARGUMENT 65535u

extern "C" {
/* Ended by a pair whose name is null; that pair's id is the "not found" id. */
typedef struct BLM_VCOMMON_ID_NAME {
    uint32_t id;
    const char *name;
} BLM_VCOMMON_ID_NAME;

/* The name of the first pair with that id, or null; 0, or BLM_VCOMMON_BAD_ARGUMENT. */
uint32_t BLM_VCommon_ConvertIdToName(const BLM_VCOMMON_ID_NAME *table, uint32_t id,
                                     const char **name);
const char *BLM_VCommon_ConvertIdToNameRet(const BLM_VCOMMON_ID_NAME *table, uint32_t id);
/* The id of the first pair whose name, without regard to case, starts the given name; else
 * the "not found" id. 0, or BLM_VCOMMON_BAD_ARGUMENT. */
uint32_t BLM_VCommon_ConvertNameToId(const BLM_VCOMMON_ID_NAME *table, uint32_t *id,
                                     const char *name);
}
