/*
 * Registers log level entries by tag in a linked list and changes or reads levels by tag. An entry
 * points to a level variable, so a change is written straight through to the code that owns it.
 * The sup_log_* functions are thin wrappers over the same list. The sorted list of distinct tags
 * is built on first request and then kept.
 */
#include "ozl/ozl_log.h"
#include "ozl/ozl_log_dyn.h"

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(log_dyn_entry) == 12, "level pointer, tag, next");
#endif

OZL_LOG_DYN_DEFINE(POS)

namespace
{

log_dyn_entry *registry_head;
const char **module_cache;
int module_cache_count;

int set_level(const char *tag, int32_t level)
{
    int found = 0;
    for (log_dyn_entry *e = registry_head; e != nullptr; e = e->next) {
        // The walk goes on after a match because several entries may carry the same tag, each with
        // its own level variable.
        if (tag != nullptr && std::strcmp(e->tag, tag) == 0) {
            *e->level = level;
            found = 1;
        }
    }
    return found;
}

int compare_tags(const void *a, const void *b)
{
    return std::strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}

} // namespace

extern "C" log_dyn_entry *ozl_log_dyn_add(log_dyn_entry *entry)
{
    // The entry itself becomes the list node, so it must outlive the registry and be added only
    // once.
    entry->next = registry_head;
    registry_head = entry;
    return entry;
}

extern "C" int ozl_log_dyn_set_level(const char *tag, int32_t level)
{
    return set_level(tag, level) ? 0 : -1;
}

extern "C" int32_t ozl_log_dyn_get_level(const char *tag)
{
    for (log_dyn_entry *e = registry_head; e != nullptr; e = e->next)
        if (tag != nullptr && std::strcmp(e->tag, tag) == 0)
            return *e->level;
    return -1;
}

extern "C" int ozl_log_dyn_get_modules(const char ***modules)
{
    if (module_cache == nullptr) {
        const char **tags = nullptr;
        int count = 0;
        for (log_dyn_entry *e = registry_head; e != nullptr; e = e->next) {
            bool known = false;
            for (int i = 0; i < count && !known; ++i)
                known = std::strcmp(tags[i], e->tag) == 0;
            if (known)
                continue;
            // When this fails the old block is still valid, so the tags gathered so far are sorted
            // and returned.
            auto grown = static_cast<const char **>(
                std::realloc(static_cast<void *>(tags), sizeof(*tags) * (count + 1)));
            if (grown == nullptr)
                break;
            tags = grown;
            tags[count++] = e->tag;
        }
        // An empty registry leaves the cache null, so the next call scans again.
        if (count > 0) {
            std::qsort(static_cast<void *>(tags), count, sizeof(*tags), compare_tags);
            module_cache = tags;
            module_cache_count = count;
        }
    }
    if (modules == nullptr)
        return -1;
    *modules = module_cache;
    return module_cache_count;
}

extern "C" int sup_log_filter(const char *tag, int32_t level)
{
    return set_level(tag, level) ? 0 : ENODEV;
}

extern "C" int32_t sup_log_get_filter(const char *tag)
{
    return ozl_log_dyn_get_level(tag);
}

extern "C" int sup_log_get_modules(const char ***modules)
{
    return ozl_log_dyn_get_modules(modules);
}
