// LE static random addresses in tests: their validity, and the one the stack keeps in its common
// settings for a controller without a usable address.
#pragma once

#include "blm_settings.h"
#include "fake_controller.h"
#include "vantordb/object_store.h"

namespace azurn_testing
{

// Top bits 11 and the other 46 bits neither all zeros nor all ones.
inline bool valid_static_address(const Bytes &a)
{
    if (a.size() != 6)
        return false;
    uint64_t value = 0;
    for (size_t i = 6; i-- > 0;)
        value = value << 8 | a[i];
    const uint64_t random_part = value & ((uint64_t{1} << 46) - 1);
    return value >> 46 == 3 && random_part != 0 && random_part != (uint64_t{1} << 46) - 1;
}

// The address the common settings object in the store holds (bytes 1 to 6 of its data); empty
// when there is no such object.
inline Bytes stored_static_address()
{
    OBJ_HANDLE h = MemStgs_FindFirstSettingsObject(MEMSTGS_COMMON_USER, BLM_OBJ_MODE_READ);
    if (h == nullptr)
        return {};
    const uint8_t *data = static_cast<const BLM_SETTINGS_OBJECT *>(h)->data;
    Bytes out(data + 1, data + 7);
    obj_close(h);
    return out;
}

// The static random addresses sent with LE Set Random Address, in order.
inline std::vector<Bytes> static_addresses_sent(const FakeController &fake)
{
    std::vector<Bytes> out;
    for (const auto &c : fake.commands(0x2005))
        if (c.params.size() == 6 && (c.params[5] & 0xC0) == 0xC0)
            out.push_back(c.params);
    return out;
}

} // namespace azurn_testing
