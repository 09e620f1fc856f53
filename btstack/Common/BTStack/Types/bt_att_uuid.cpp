// UUID records: short UUIDs kept in their 128-bit Base UUID form, compared by value.
#include "bt_att_uuid.h"

#include "bt_att_names.h"

#include <cstdio>
#include <cstring>

namespace
{

// 00000000-0000-1000-8000-00805F9B34FB, least significant byte first.
constexpr uint8_t kBase[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                               0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Bytes 12 and 13 hold a 16-bit value; a 32-bit value also uses bytes 14 and 15, which are zero in
// the base.
constexpr size_t kShort = 12; // where the short value sits in the 128-bit value

// snprintf cuts longer texts at 255 characters, so the result is terminated in every case.
char debugText[256];

// Callers check uuid for null first. All 16 value bytes are written, so a reused record keeps
// nothing of its former UUID.
void base_form(BLP_ATT_UUID *uuid, uint8_t type, uint32_t value)
{
    uuid->type = type;
    memcpy(uuid->value, kBase, sizeof kBase);
    for (size_t i = 0; i < (type == BLP_ATT_UUID_16 ? 2u : 4u); ++i)
        uuid->value[kShort + i] = static_cast<uint8_t>(value >> (8 * i));
}

// True when the value fits a 16-bit UUID, whatever the record's type. A 32-bit 0x00011101 fails,
// because byte 14 is 1, and so is not named after 0x1101.
bool in_base_form(const BLP_ATT_UUID *uuid)
{
    return memcmp(uuid->value, kBase, kShort) == 0 && uuid->value[14] == 0 && uuid->value[15] == 0;
}

uint16_t short_value(const BLP_ATT_UUID *uuid)
{
    return static_cast<uint16_t>(uuid->value[kShort] | uuid->value[kShort + 1] << 8);
}

const char *name_of(uint16_t value)
{
    const char *name = BLM_VCommon_ConvertIdToNameRet(BtAttUuidNames, value);
    // Never null, since the result is printed with %s.
    return name != nullptr ? name : "Unknown";
}

// The text form, most significant group first.
const char *with_groups(const char *name, const BLP_ATT_UUID *uuid)
{
    // Group 0 comes from bytes 15 and 14, group 7 from bytes 1 and 0. A 32-bit 0x1101 prints as
    // [00001101-0000-1000-8000-00805F9B34FB].
    unsigned g[8];
    for (size_t i = 0; i < 8; ++i)
        g[i] = static_cast<unsigned>(uuid->value[15 - 2 * i] << 8 | uuid->value[14 - 2 * i]);
    snprintf(debugText, sizeof debugText, "%s [%04X%04X-%04X-%04X-%04X-%04X%04X%04X]", name, g[0],
             g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
    return debugText;
}

} // namespace

extern "C" {

uint32_t BLP_ATT_CreateUUID16(BLP_ATT_UUID *uuid, uint16_t value)
{
    if (uuid == nullptr)
        return 0;
    base_form(uuid, BLP_ATT_UUID_16, value);
    return 1;
}

uint32_t BLP_ATT_CreateUUID32(BLP_ATT_UUID *uuid, uint32_t value)
{
    if (uuid == nullptr)
        return 0;
    base_form(uuid, BLP_ATT_UUID_32, value);
    return 1;
}

uint32_t BLP_ATT_CreateUUID128_FromU8(BLP_ATT_UUID *uuid, const uint8_t *bytes, uint32_t reverse)
{
    if (uuid == nullptr || bytes == nullptr)
        return 0;
    uuid->type = BLP_ATT_UUID_128;
    // The record is least significant byte first, so input in the opposite order needs reverse:
    // bytes[15] then lands in value[0].
    for (size_t i = 0; i < 16; ++i)
        uuid->value[i] = reverse != 0 ? bytes[15 - i] : bytes[i];
    return 1;
}

uint32_t BLP_ATT_CreateUUID128_FromU16(BLP_ATT_UUID *uuid, const uint16_t *groups)
{
    if (uuid == nullptr || groups == nullptr)
        return 0;
    uuid->type = BLP_ATT_UUID_128;
    for (size_t g = 0; g < 8; ++g) {
        // Group 0 fills bytes 14 and 15, group 7 bytes 0 and 1; the low half goes to the lower
        // index.
        uuid->value[14 - 2 * g] = static_cast<uint8_t>(groups[g]);
        uuid->value[15 - 2 * g] = static_cast<uint8_t>(groups[g] >> 8);
    }
    return 1;
}

uint32_t BLP_ATT_UUID_Equal(const BLP_ATT_UUID *a, const BLP_ATT_UUID *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    // The type is left out: 0x1101 created as a 16-bit, a 32-bit or a full 128-bit base-form UUID
    // compares equal.
    return memcmp(a->value, b->value, sizeof a->value) == 0 ? 1 : 0;
}

uint32_t BLP_ATT_UUID_U16_Equal(uint16_t value, const BLP_ATT_UUID *uuid)
{
    if (uuid == nullptr)
        return 0;
    BLP_ATT_UUID u;
    base_form(&u, BLP_ATT_UUID_16, value);
    return BLP_ATT_UUID_Equal(&u, uuid);
}

// Stricter than BLP_ATT_UUID_U16_Equal: a 32-bit or 128-bit record with the same value does not
// match.
uint32_t BLP_ATT_UUID_U16Only_Equal(uint16_t value, const BLP_ATT_UUID *uuid)
{
    if (uuid == nullptr || uuid->type != BLP_ATT_UUID_16)
        return 0;
    return BLP_ATT_UUID_U16_Equal(value, uuid);
}

// The number of bytes to read from BLP_ATT_UUID_GetDataPtr; 0 for an unknown type, where that call
// gives null.
uint32_t BLP_ATT_UUID_GetLength(const BLP_ATT_UUID *uuid)
{
    if (uuid == nullptr)
        return 0;
    switch (uuid->type) {
    case BLP_ATT_UUID_16:
        return 2;
    case BLP_ATT_UUID_32:
        return 4;
    case BLP_ATT_UUID_128:
        return 16;
    default:
        return 0;
    }
}

const uint8_t *BLP_ATT_UUID_GetDataPtr(const BLP_ATT_UUID *uuid)
{
    if (uuid == nullptr)
        return nullptr;
    switch (uuid->type) {
    case BLP_ATT_UUID_16:
    case BLP_ATT_UUID_32:
        // Points into the caller's record at the short value, least significant byte first, so it
        // is valid only as long as the record is.
        return uuid->value + kShort;
    case BLP_ATT_UUID_128:
        return uuid->value;
    default:
        return nullptr;
    }
}

const char *BLP_ATT_UUID_GetDebugString(const BLP_ATT_UUID *uuid)
{
    if (uuid == nullptr || uuid->type == 0) {
        snprintf(debugText, sizeof debugText, "Error");
        return debugText;
    }
    if (uuid->type == BLP_ATT_UUID_16) {
        snprintf(debugText, sizeof debugText, "%s [%04X]", name_of(short_value(uuid)),
                 short_value(uuid));
        return debugText;
    }
    // A 32-bit or 128-bit UUID still gets its name when it is a 16-bit one in base form.
    return with_groups(in_base_form(uuid) ? name_of(short_value(uuid)) : "Unknown", uuid);
}

} // extern "C"
