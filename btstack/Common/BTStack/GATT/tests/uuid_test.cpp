/*
 * Checks how UUIDs are built, compared and printed, and which values the GATT API accepts or
 * refuses. The tests call the functions directly, without a link or a scripted peer, and one
 * sample UUID in base form serves several of them. Two return conventions meet here: the ATT
 * functions give 1 for success and 0 for refusal, while the GATT wrappers give 0 for success and
 * 16 for refusal. Most limits are tested on both sides of the edge, so a changed limit shows up as
 * a failing neighbour.
 */
#include "BLE_User.h"
#include "blp_gatt_api.h"

#include "bt_att.h"
#include "recorded_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// 00002A00-0000-1000-8000-00805F9B34FB as written, most significant byte first.
const uint8_t kDeviceName[16] = {0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x10, 0x00,
                                 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

TEST(AttUuid, ShortUuidsAreTheirBaseForm)
{
    BLP_ATT_UUID u16, u128, u32, groups;
    ASSERT_EQ(BLP_ATT_CreateUUID16(&u16, 0x2A00), 1u);
    // The last argument 1 says that the array starts with the most significant byte. The record
    // stores the bytes the other way round, which is why the top byte of a 32-bit UUID is found at
    // value[15] below.
    ASSERT_EQ(BLP_ATT_CreateUUID128_FromU8(&u128, kDeviceName, 1), 1u);
    EXPECT_EQ(u16.type, 1);
    EXPECT_EQ(u128.type, 3);
    EXPECT_EQ(memcmp(u16.value, u128.value, 16), 0);
    EXPECT_EQ(BLP_ATT_UUID_Equal(&u16, &u128), 1u);
    EXPECT_EQ(BLP_ATT_UUID_U16_Equal(0x2A00, &u128), 1u);
    // The U16Only comparison also looks at the type: the 128-bit form has the same value but does
    // not match.
    EXPECT_EQ(BLP_ATT_UUID_U16Only_Equal(0x2A00, &u128), 0u);
    EXPECT_EQ(BLP_ATT_UUID_U16Only_Equal(0x2A00, &u16), 1u);
    EXPECT_EQ(BLP_ATT_UUID_U16Only_Equal(0x2A01, &u16), 0u);
    const uint16_t g[8] = {0x0000, 0x2A00, 0x0000, 0x1000, 0x8000, 0x0080, 0x5F9B, 0x34FB};
    ASSERT_EQ(BLP_ATT_CreateUUID128_FromU16(&groups, g), 1u);
    EXPECT_EQ(BLP_ATT_UUID_Equal(&groups, &u16), 1u);
    BLP_ATT_CreateUUID32(&u32, 0x12342A00);
    // 0x12342A00 shares its low 16 bits with 0x2A00. The upper half 0x1234 makes the two differ,
    // so a comparison of the short part alone would fail here.
    EXPECT_EQ(BLP_ATT_UUID_Equal(&u32, &u16), 0u);
    EXPECT_EQ(u32.value[15], 0x12);
    uint8_t asGiven[16];
    for (int i = 0; i < 16; ++i)
        asGiven[i] = kDeviceName[15 - i];
    BLP_ATT_UUID same;
    // With 0 the bytes are taken in the order given, so the array has to be reversed beforehand to
    // yield the same UUID.
    BLP_ATT_CreateUUID128_FromU8(&same, asGiven, 0);
    EXPECT_EQ(BLP_ATT_UUID_Equal(&same, &u16), 1u);
    EXPECT_EQ(BLP_ATT_CreateUUID16(nullptr, 1), 0u);
    EXPECT_EQ(BLP_ATT_UUID_Equal(nullptr, &u16), 0u);
}

TEST(AttUuid, LengthsAndWireBytesFollowTheType)
{
    BLP_ATT_UUID u{};
    // A zeroed record has no type, hence length 0 and no data pointer; callers must expect the
    // null.
    EXPECT_EQ(BLP_ATT_UUID_GetLength(&u), 0u);
    EXPECT_EQ(BLP_ATT_UUID_GetDataPtr(&u), nullptr);
    BLP_ATT_CreateUUID16(&u, 0x2803);
    EXPECT_EQ(BLP_ATT_UUID_GetLength(&u), 2u);
    // The short forms are read least significant byte first: 0x2803 gives 03 28, and 0x01020304
    // ends with 01.
    EXPECT_EQ(BLP_ATT_UUID_GetDataPtr(&u)[0], 0x03);
    EXPECT_EQ(BLP_ATT_UUID_GetDataPtr(&u)[1], 0x28);
    BLP_ATT_CreateUUID32(&u, 0x01020304);
    EXPECT_EQ(BLP_ATT_UUID_GetLength(&u), 4u);
    EXPECT_EQ(BLP_ATT_UUID_GetDataPtr(&u)[3], 0x01);
    BLP_ATT_CreateUUID128_FromU8(&u, kDeviceName, 1);
    EXPECT_EQ(BLP_ATT_UUID_GetLength(&u), 16u);
    EXPECT_EQ(BLP_ATT_UUID_GetDataPtr(&u), u.value);
}

TEST(AttUuid, DebugTextsNameKnownUuids)
{
    BLP_ATT_UUID named, base, unknown, unnamed{};
    BLP_ATT_CreateUUID16(&named, 0x2A05);
    BLP_ATT_CreateUUID128_FromU8(&base, kDeviceName, 1);
    uint8_t other[16];
    memcpy(other, kDeviceName, 16);
    // One changed byte at the end takes the UUID off the Bluetooth base. It then counts as
    // unknown, although its 2A00 part is still there.
    other[15] = 0xFC;
    BLP_ATT_CreateUUID128_FromU8(&unknown, other, 1);
    EXPECT_EQ(std::string(BLP_ATT_UUID_GetDebugString(&named)), "Service Changed [2A05]");
    EXPECT_EQ(std::string(BLP_ATT_UUID_GetDebugString(&base)),
              "Device Name [00002A00-0000-1000-8000-00805F9B34FB]");
    EXPECT_EQ(std::string(BLP_ATT_UUID_GetDebugString(&unknown)),
              "Unknown [00002A00-0000-1000-8000-00805F9B34FC]");
    EXPECT_EQ(std::string(BLP_ATT_UUID_GetDebugString(&unnamed)), "Error");
    EXPECT_EQ(std::string(BLP_ATT_UUID_GetDebugString(nullptr)), "Error");
    BLP_ATT_CreateUUID16(&named, 0x2A0B);
    EXPECT_EQ(std::string(BLP_GATT_API_GetUUIDString(&named)), "Unknown [2A0B]");
    BLP_ATT_CreateUUID16(&named, 0x2800);
    EXPECT_EQ(std::string(BLP_GATT_API_GetUUIDString(&named)),
              "PRIMARY_SERVICE_DECLARATION [2800]");
}

TEST(AttUuid, ErrorCodesHaveTheirTexts)
{
    // The codes sit at the edges of the ranges: 17 is the last one here with a text of its own and
    // 18 falls outside, while 128 is named and 129 is not.
    const struct Case {
        uint8_t code;
        const char *text;
    } cases[] = {{0, "No Error"},
                 {4, "Invalid PDU"},
                 {17, "Insufficient resources"},
                 {18, "Unknown Or Reserved"},
                 {128, "Application Error"},
                 {129, "Unknown Or Reserved"},
                 {255, "Out Of Range"}};
    // The code is printed as an int because a uint8_t would go into the message as a character.
    for (const Case &c : cases)
        EXPECT_STREQ(Bt_ATT_GetErrorString(c.code), c.text) << int{c.code};
}

TEST(GattApi, StatusTextsAndTheAttTranslation)
{
    const struct Case {
        uint32_t status;
        const char *text;
    } texts[] = {{0, "OK"},
                 {4, "Unknown"},
                 {22, "Unknown"},
                 {99, "Unknown"},
                 {0x8000, "Application Error"},
                 {0x8001, "Unknown"},
                 {122, "ATT timeout"},
                 {130, "Incomplete"}};
    for (const Case &c : texts)
        EXPECT_STREQ(BLP_GATT_API_GetStatusString(c.status), c.text) << c.status;
    // The index is the ATT status: 0 becomes 112, 1 becomes 16 and 9 becomes 122. 10 and 11 have
    // no counterpart and give 65535.
    const uint32_t translated[] = {112, 16, 17, 114, 115, 119, 120, 121, 113, 122, 65535, 65535};
    for (uint32_t att = 0; att < 12; ++att)
        EXPECT_EQ(BLP_GATT_API_TranslateAttStatus(att), translated[att]) << att;
}

TEST(GattApi, UuidWrappersGiveGattStatuses)
{
    BLP_ATT_UUID a, b;
    EXPECT_EQ(BLP_GATT_API_CreateUUID128FromU8Array(&a, kDeviceName), 0u);
    EXPECT_EQ(BLP_GATT_API_CreateUUID16(&b, 0x2A00), 0u);
    EXPECT_EQ(BLP_GATT_API_EqualUUID(&a, &b), 1u);
    EXPECT_EQ(BLP_GATT_API_EqualUUID16(0x2A00, &a), 1u);
    // The comparison returns a truth value and not a status, so a null operand gives 0 for "not
    // equal".
    EXPECT_EQ(BLP_GATT_API_EqualUUID(&a, nullptr), 0u);
    const uint16_t g[8] = {};
    EXPECT_EQ(BLP_GATT_API_CreateUUID16(nullptr, 1), 16u);
    EXPECT_EQ(BLP_GATT_API_CreateUUID128FromU8Array(&a, nullptr), 16u);
    EXPECT_EQ(BLP_GATT_API_CreateUUID128FromU16Array(nullptr, g), 16u);
    EXPECT_EQ(BLP_GATT_API_CreateUUID128FromU16Array(&a, g), 0u);
}

TEST(GattApi, AttributeValueRecordsAreRefusedOutsideTheirLimits)
{
    uint8_t data[512] = {};
    BLP_GATT_ATTRIBUTE_VALUE v{};
    v.maxLength = 99;
    // Lengths 1 to 512 are the accepted range, and the maximum of 20 plays no part in it: 512
    // bytes pass. The accepted case stands last because the checks after the loop read what it
    // left in the record.
    const struct Case {
        uint8_t *data;
        uint16_t length;
        uint32_t result;
    } cases[] = {{data, 0, 16}, {data, 513, 16}, {nullptr, 4, 16}, {data, 512, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(BLP_GATT_API_CreateAttributeValue(&v, nullptr, nullptr, nullptr, 1, 20, c.data,
                                                    c.length),
                  c.result);
    }
    EXPECT_EQ(v.length, 512);
    EXPECT_EQ(v.maxLength, 20);
    // The record keeps the caller's pointer and makes no copy, so the data must live as long as
    // the record is used.
    EXPECT_EQ(v.data, data);
    EXPECT_EQ(BLP_GATT_API_CreateAttributeValue(nullptr, nullptr, nullptr, nullptr, 1, 20, data, 5),
              16u);
}

TEST(GattApi, PermissionRecordsAreRefusedOutsideTheirLimits)
{
    BLP_GATT_ATTRIBUTE_PERMISSIONS p;
    // The 0xEE pattern shows whether a refused call has touched the record: it must still be there
    // after the three refusals.
    memset(&p, 0xEE, sizeof p);
    EXPECT_EQ(BLP_GATT_API_CreateAttributePermissions(&p, 16, 7, 0, 7), 16u);
    EXPECT_EQ(BLP_GATT_API_CreateAttributePermissions(&p, 1, 6, 0, 7), 16u);
    EXPECT_EQ(BLP_GATT_API_CreateAttributePermissions(&p, 1, 7, 0, 17), 16u);
    EXPECT_EQ(p.read.flags, 0xEE);
    // Flags 15 and key size 16 are the highest accepted values; 16 and 17 were refused above, as
    // was key size 6, one below the minimum of 7.
    EXPECT_EQ(BLP_GATT_API_CreateAttributePermissions(&p, 15, 16, 0, 7), 0u);
    EXPECT_EQ(p.read.flags, 15);
    EXPECT_EQ(p.read.keySize, 16);
    EXPECT_EQ(p.write.flags, 0);
    EXPECT_EQ(p.notify.flags, 0);
    EXPECT_EQ(p.notify.keySize, 7);
    EXPECT_EQ(p.indicate.keySize, 7);
    EXPECT_EQ(BLP_GATT_API_CreateAttributePermissions(nullptr, 1, 7, 1, 7), 16u);
}

TEST(GattApi, ThePreferredMtuStaysWithinTheAttLimits)
{
    // Initialising first gives a known start: the 23 read after the two refusals shows that
    // neither 22 nor 518 was taken over.
    Bt_ATT_init();
    EXPECT_EQ(BLP_GATT_API_SetPreferredMTU(22), 16u);
    EXPECT_EQ(BLP_GATT_API_SetPreferredMTU(518), 16u);
    EXPECT_EQ(BLP_GATT_API_GetPreferredMTU(), 23);
    EXPECT_EQ(BLP_GATT_API_SetPreferredMTU(517), 0u);
    EXPECT_EQ(BLP_GATT_API_GetPreferredMTU(), 517);
    // No bearer: the ATT minimum, for an LE user handle without a link and a BR/EDR user.
    BLE_User_Init();
    // The preferred MTU is still 517 here, so 23 also shows that a user without a bearer does not
    // inherit the preference.
    EXPECT_EQ(BLP_GATT_API_GetUserMTU(41), 23);
    EXPECT_EQ(BLP_GATT_API_GetUserMTU(2), 23);
}

} // namespace
