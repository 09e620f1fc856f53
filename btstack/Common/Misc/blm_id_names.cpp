/*
 * Translates between numbers and names by walking a table from its first pair to the one with a
 * null name. The first match wins in both directions, so the order of the pairs matters.
 */
#include "blm_id_names.h"

#include <strings.h>

#include <cstring>

extern "C" {

uint32_t BLM_VCommon_ConvertIdToName(const BLM_VCOMMON_ID_NAME *table, uint32_t id,
                                     const char **name)
{
    if (table == nullptr || name == nullptr)
        return BLM_VCOMMON_BAD_ARGUMENT;
    *name = BLM_VCommon_ConvertIdToNameRet(table, id);
    // An unknown id also returns 0; the caller sees it by the null name.
    return 0;
}

const char *BLM_VCommon_ConvertIdToNameRet(const BLM_VCOMMON_ID_NAME *table, uint32_t id)
{
    if (table == nullptr)
        return nullptr;
    for (; table->name != nullptr; ++table)
        if (table->id == id)
            return table->name;
    return nullptr;
}

// Compares only as many characters as the pair's name has, so with "TEL" placed before "TELEX" the
// text "telex" gets the id of "TEL"; longer names must come first.
uint32_t BLM_VCommon_ConvertNameToId(const BLM_VCOMMON_ID_NAME *table, uint32_t *id,
                                     const char *name)
{
    if (table == nullptr || id == nullptr || name == nullptr)
        return BLM_VCOMMON_BAD_ARGUMENT;
    // strncasecmp stops at the end of a given name shorter than the pair's.
    for (; table->name != nullptr; ++table)
        if (strncasecmp(name, table->name, std::strlen(table->name)) == 0)
            break;
    *id = table->id;
    return 0;
}

} // extern "C"
