#include "tqmx/msg_names.h"

#include "tqmx_log.h"

namespace
{

// Newest first; a record is complete before it becomes the head, so lookups need no lock.
TQMX_MSG_TABLE *tables;

} // namespace

extern "C" {

TQMX_API TQMX_MSG_TABLE *TQMX_RegisterMsgs(const TQMX_MSG_ENTRY *table, uint32_t count)
{
    if (table == nullptr || count == 0)
        return nullptr;
    const uint32_t first = table[0].id;
    for (uint32_t i = 1; i < count; ++i) {
        if (table[i].id != first + i) {
            OZL_LOG(POS, SUP_LOG_WARN, "TQMX_RegisterMsgs: bad table format");
            return nullptr;
        }
    }
    auto *record = new TQMX_MSG_TABLE{first, table, count, tables};
    __atomic_store_n(&tables, record, __ATOMIC_RELEASE);
    return record;
}

TQMX_API const char *TQMX_GetMsgString(uint32_t id)
{
    for (TQMX_MSG_TABLE *t = __atomic_load_n(&tables, __ATOMIC_ACQUIRE); t != nullptr; t = t->next)
        if (t->first <= id && id - t->first < t->count)
            return t->table[id - t->first].name;
    return nullptr;
}

} // extern "C"
