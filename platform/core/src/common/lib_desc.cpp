/*
 * Keeps a linked list of library names and versions, threaded through the callers' own
 * descriptors: nothing is copied, so a descriptor must stay alive once added. Adding puts it at
 * the head, and the lookup, size and entry queries walk the list from there.
 */
#include "ozl/ozl_lib_desc.h"

#include <cstdint>
#include <cstring>

#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(ozl_lib_desc) == 12, "name, version, next");
#endif

namespace
{

ozl_lib_desc *lib_desc_head;

bool same_text(const char *a, const char *b)
{
    return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

} // namespace

extern "C" void ozl_lib_desc_add(ozl_lib_desc *desc)
{
    if (desc == nullptr)
        return;
    // Linking a listed descriptor a second time would close the list into a ring and make walks
    // endless.
    for (ozl_lib_desc *d = lib_desc_head; d != nullptr; d = d->next)
        if (d == desc || (same_text(d->name, desc->name) && same_text(d->version, desc->version)))
            return;
    desc->next = lib_desc_head;
    lib_desc_head = desc;
}

extern "C" const char *ozl_lib_desc_get(const char *name)
{
    // With several versions under one name, the latest added is found first.
    for (ozl_lib_desc *d = lib_desc_head; d != nullptr; d = d->next)
        if (same_text(d->name, name))
            return d->version;
    return nullptr;
}

extern "C" int ozl_lib_desc_get_table_size(void)
{
    int count = 0;
    for (ozl_lib_desc *d = lib_desc_head; d != nullptr; d = d->next)
        ++count;
    return count;
}

extern "C" int ozl_lib_desc_get_table_entry(int index, const char **name, const char **version)
{
    if (index < 0 || name == nullptr || version == nullptr)
        return -1;
    // Index 0 is the latest added entry.
    ozl_lib_desc *d = lib_desc_head;
    for (; d != nullptr && index > 0; d = d->next)
        --index;
    if (d == nullptr)
        return -1;
    *name = d->name;
    *version = d->version;
    return 0;
}

extern "C" void ozl_lib_print_table(void) {}
