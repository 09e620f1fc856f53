// Request handling over a database of the test's own: packing up to the MTU, reads, and the
// permission check of the link's security.
#include "server_bench.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::cat;
using server_bench::fixed;
using server_bench::uuid16;
using server_bench::variable;
namespace att = azurn_testing::att;

// Each test registers a small database through service and characteristic, then compares whole
// responses byte for byte. Handles are given out in order of registration, so the attribute
// registered last is the database's tail, which some tests inspect or pass to the permission check
// directly. The callbacks further down are steered by atomics that a test sets before it sends its
// request.
class Requests : public server_bench::ServerBench
{
  protected:
    static uint16_t service(uint16_t uuid)
    {
        uint16_t h = 0;
        EXPECT_EQ(BLP_GATT_API_Server_RegisterService(&h, 1, uuid16(uuid)), 0u);
        return h;
    }
    // Returns the value's handle; the declaration is the one before it. The defaults make a
    // readable characteristic without permissions of its own.
    static uint16_t characteristic(BLP_ATT_UUID uuid, const BLP_GATT_ATTRIBUTE_VALUE &v,
                                   uint8_t properties = 0x02,
                                   const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm = nullptr)
    {
        uint16_t h = 0;
        EXPECT_EQ(BLP_GATT_API_Server_RegisterCharacteristic(&h, properties, uuid, perm, &v), 0u);
        return h;
    }
};

TEST_F(Requests, FindInformationStopsAtAChangeOfFormat)
{
    service(0x1800);
    const uint16_t value = characteristic(azurn_testing::relay_uuid(0xFA00), variable(20, 2));
    // Service and declaration in 16 bits, then the 128-bit value alone.
    EXPECT_EQ(answer(encode(0x04, {1, 0xFFFF})),
              encode(0x05, {1}, {1, 0, 0x00, 0x28, 2, 0, 0x03, 0x28}));
    // One response carries one format for all its items, so the 128-bit type at handle 3 needs a
    // request of its own.
    const Bytes got = answer(encode(0x04, {value, 0xFFFF}));
    const BLP_ATT_UUID u = azurn_testing::relay_uuid(0xFA00);
    EXPECT_EQ(got, cat(encode(0x05, {2}, {static_cast<uint8_t>(value), 0}),
                       Bytes(u.value, u.value + 16)));
    // A range starting at 0 or ending before its start is an invalid handle, not an empty result.
    EXPECT_EQ(answer(encode(0x04, {0, 5})), error_response(0x04, 0, 0x01));
    EXPECT_EQ(answer(encode(0x04, {6, 5})), error_response(0x04, 6, 0x01));
}

TEST_F(Requests, ReadByTypeListsItemsOfTheFirstLengthUpToTheMtu)
{
    service(0x1800);
    const uint16_t a = characteristic(uuid16(0x2A00), variable(20, 5));
    const uint16_t b = characteristic(uuid16(0x2A00), variable(20, 5));
    characteristic(uuid16(0x2A00), variable(20, 7));
    const Bytes five = count(5);
    // The first match sets the item length, 2 + 5 = 7. The third characteristic would need 9 and
    // is left for a later request.
    EXPECT_EQ(answer(encode(0x08, {1, 0xFFFF}, {0x00, 0x2A})),
              cat(cat(encode(0x09, {7}, {static_cast<uint8_t>(a), 0}), five),
                  cat({static_cast<uint8_t>(b), 0}, five)));
    // A value that does not fit is cut to MTU − 2 − 2; at MTU 517 to 255 − 2.
    const uint16_t big = characteristic(uuid16(0x2A01), variable(400, 300));
    EXPECT_EQ(answer(encode(0x08, {1, 0xFFFF}, {0x01, 0x2A})),
              cat(encode(0x09, {21}, {static_cast<uint8_t>(big), 0}), count(19)));
    exchange_mtu(517);
    // The item length is sent in one byte, so even at MTU 517 an item stops at 255: 2 of handle
    // and 253 of value.
    EXPECT_EQ(answer(encode(0x08, {1, 0xFFFF}, {0x01, 0x2A})),
              cat(encode(0x09, {255}, {static_cast<uint8_t>(big), 0}), count(253)));
    EXPECT_EQ(answer(encode(0x08, {1, 0xFFFF}, {0x99, 0x2A})), error_response(0x08, 1, 0x0A));
}

TEST_F(Requests, ReadsFollowPropertiesBearersAndOffsets)
{
    service(0x1800);
    const uint16_t readable = characteristic(uuid16(0x2A00), variable(40, 30));
    const uint16_t writeOnly = characteristic(uuid16(0x2A01), variable(20, 4), 0x08);
    const uint16_t ten = characteristic(uuid16(0x2A02), fixed(10));
    // The bearer setting applies to what is registered after it: the three characteristics above
    // stay readable over LE, the next one does not.
    BLP_GATT_API_Server_ChangeBearerAccessAuthorization(BLP_GATT_BEARER_BREDR);
    const uint16_t bredr = characteristic(uuid16(0x2A03), variable(20, 4));
    struct Case {
        const char *name;
        Bytes request, expected;
    };
    // The value of 30 bytes sets the blob limits: offset 30 is its end and gives an empty part, 31
    // is an error, and 22 leaves 8 bytes. The multiple read fills the MTU exactly: 1 + 10 bytes of
    // the first value + 12 of the second, which is cut.
    const Case cases[] = {
        {"read cut to MTU - 1", encode(0x0A, {readable}), cat({0x0B}, count(22))},
        {"no Read property", encode(0x0A, {writeOnly}), error_response(0x0A, writeOnly, 0x02)},
        {"BR/EDR only", encode(0x0A, {bredr}), error_response(0x0A, bredr, 0x80)},
        {"blob at the end", encode(0x0C, {readable, 30}), Bytes{0x0D}},
        {"blob past the end", encode(0x0C, {readable, 31}), error_response(0x0C, readable, 0x07)},
        {"blob of a short fixed value", encode(0x0C, {ten, 0}), error_response(0x0C, ten, 0x0B)},
        {"blob from 22", encode(0x0C, {readable, 22}), cat({0x0D}, count(8, 22))},
        {"multiple",
         encode(0x0E, {}, {static_cast<uint8_t>(ten), 0, static_cast<uint8_t>(readable), 0}),
         cat(cat({0x0F}, count(10)), count(12))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(c.request), c.expected);
    }
    // A Read By Type of the write-only characteristic's type still returns it.
    EXPECT_EQ(att::decode(answer(encode(0x08, {1, 0xFFFF}, {0x01, 0x2A}))).opcode, 0x09);
}

std::atomic<uint16_t> read_length{0};
// Changes the length only and returns 0, so no change of the value is reported.
uint32_t shorten(uint16_t, uint16_t, uint8_t *, uint16_t *length)
{
    *length = read_length;
    return 0;
}

TEST_F(Requests, AReadCallbackMayNotMakeTheValueLongerThanItsBuffer)
{
    service(0x1800);
    const uint16_t h = characteristic(uuid16(0x2A00), variable(20, 20, nullptr, shorten));
    read_length = 8;
    EXPECT_EQ(answer(encode(0x0A, {h})), cat({0x0B}, count(8)));
    // The length set by the callback is stored in the attribute, not just used for this response.
    EXPECT_EQ(BlpGATTServer.database.tail->value.length, 8);
    read_length = 21;
    // 21 exceeds the buffer of 20, so the read fails with Unlikely Error and the stored length
    // stays at 8.
    EXPECT_EQ(answer(encode(0x0A, {h})), error_response(0x0A, h, 0x0E));
    EXPECT_EQ(BlpGATTServer.database.tail->value.length, 8);
}

// One row of the permission table: the link's state, the flags and least key size asked for, and
// the expected result. A level of 0 stands for a user the Security Manager does not know.
struct Security {
    const char *name;
    uint32_t level;
    uint8_t keySize;
    bool hasLtk;
    uint8_t flags, pairKey;
    bool isSigned, le;
    int expected; // an ATT error, or 0 passed
};

// The first handle after the LE users': no Security Manager slot.
constexpr uint16_t kNoSlotUser = BLE_USER_FIRST_HANDLE + BLE_SM_MAX_SLOTS;

TEST_F(Requests, ThePermissionCheckFollowsTheLinksSecurity)
{
    service(0x1800);
    characteristic(uuid16(0x2A00), variable(20, 4));
    BLP_GATT_ATTRIBUTE &a = *BlpGATTServer.database.tail;
    // The key size counts only once the link is encrypted: 7 against 16 passes on the plain link
    // with flags 0x01 but gives 0x0C at level 3. An unreadable size is taken as 7, so it fails
    // against 8. For a missing encryption the LTK decides between 0x0F, where encrypting would
    // help, and 0x05, where pairing is needed.
    const Security cases[] = {
        {"no SM record", 0, 16, 0, 0x01, 7, false, true, 0x80},
        {"plain link, authentication", 1, 16, 0, 0x03, 7, false, true, 0x05},
        {"plain link, encryption with an LTK", 1, 16, 1, 0x09, 7, false, true, 0x0F},
        {"plain link, encryption without an LTK", 1, 16, 0, 0x09, 7, false, true, 0x05},
        {"plain link, key size not checked", 1, 7, 0, 0x01, 16, false, true, 0},
        {"plain link, signed", 1, 16, 0, 0x01, 7, true, true, 0x0E},
        {"unauthenticated, authentication", 2, 16, 0, 0x03, 7, false, true, 0x05},
        {"unauthenticated, encryption", 2, 16, 0, 0x09, 7, false, true, 0},
        {"authenticated, key too short", 3, 7, 0, 0x0B, 16, false, true, 0x0C},
        {"key size unreadable counts 7", 3, 0, 0, 0x01, 8, false, true, 0x0C},
        {"secure connections", 4, 16, 0, 0x0B, 16, false, true, 0},
        {"signing level, unsigned", 5, 16, 0, 0x01, 7, false, true, 0x0E},
        {"authenticated signing level, unsigned", 6, 16, 0, 0x01, 7, false, true, 0x0E},
        {"signed, authentication on 5", 5, 16, 0, 0x03, 7, true, true, 0x05},
        {"signed on 5", 5, 16, 0, 0x01, 7, true, true, 0},
        {"signed, authentication on 6", 6, 16, 0, 0x03, 7, true, true, 0},
        {"signed on an encrypted link", 3, 16, 0, 0x01, 7, true, true, 0x0E},
        {"BR/EDR passes", 0, 16, 0, 0x0F, 16, false, false, 0},
    };
    for (const Security &c : cases) {
        SCOPED_TRACE(c.name);
        // The Security Manager tells levels 5 and 6 of signed data only: for an unsigned access
        // the level's step answers alone.
        if (!c.isSigned && (c.level == 5 || c.level == 6)) {
            EXPECT_EQ(blp_gatt_level_error(att_bench::kUser, c.level, c.flags, false), c.expected);
            continue;
        }
        server_bench::secure_links({c.level, c.keySize, c.hasLtk});
        // This is the live connection's record, changed in place, so the row's bearer and user
        // take effect in the check.
        BlpGATTServerConnection &r = record();
        r.bearerType = c.le ? BTH_CTRLR_TYPE_LE : BTH_CTRLR_TYPE_BREDR;
        // Level 0: the connection's user is one the Security Manager has no slot for.
        r.userHandle = c.level == 0 ? kNoSlotUser : att_bench::kUser;
        uint8_t error = 0x80;
        // The check is called with the server's lock held, as it works on the connection and the
        // attribute.
        sup_mutex_lock(&BlpGATTServer.serverLock);
        const BlpGattCheck got = blp_gatt_check_permission(
            r, a, BLP_GATT_PERMISSION{c.flags, c.pairKey}, &error, c.isSigned);
        sup_mutex_unlock(&BlpGATTServer.serverLock);
        // The real user is put back at once, so the next row and the end of the test find the
        // connection as the bench made it.
        r.userHandle = att_bench::kUser;
        EXPECT_EQ(got, c.expected == 0 ? BLP_GATT_PASSED : BLP_GATT_REFUSED);
        // On a pass the error value has no meaning and is not compared.
        if (c.expected != 0) {
            EXPECT_EQ(error, c.expected);
        }
    }
}

std::atomic<uint32_t> grant{0};
std::atomic<bool> replace{false};
// With replace set, link 0 is closed and opened again for the same user before the answer is
// given. The new record has the same link and user as the old one, so those alone cannot tell the
// server that its request is stale.
uint32_t authorize(uint16_t, uint16_t)
{
    if (replace) {
        BLP_GATT_Server_DisconnectCb(0);
        BLP_GATT_Server_ConnectCb(0, att_bench::kUser, BTH_CTRLR_TYPE_LE, BT_ATT_MTU_MIN);
    }
    return grant;
}

TEST_F(Requests, TheAuthorizeCallbackDecides)
{
    service(0x1800);
    BLP_GATT_ATTRIBUTE_VALUE v = variable(20, 4);
    v.authorizeCb = authorize;
    // Only the first pair, the one for reading, asks for anything; its 0x04 bit brings in the
    // authorize callback.
    const BLP_GATT_ATTRIBUTE_PERMISSIONS perm{{0x05, 7}, {0, 7}, {0, 7}, {0, 7}};
    const uint16_t h = characteristic(uuid16(0x2A00), v, 0x02, &perm);
    // Level 3 meets the other conditions, so the result depends on the callback alone.
    server_bench::secure_links({3, 16, true});
    grant = 0;
    // A callback returning 0 denies the read with Insufficient Authorization.
    EXPECT_EQ(answer(encode(0x0A, {h})), error_response(0x0A, h, 0x08));
    grant = 1;
    EXPECT_EQ(answer(encode(0x0A, {h})), cat({0x0B}, count(4)));
    // The connection replaced while the callback ran: no answer at all.
    replace = true;
    EXPECT_TRUE(answers(encode(0x0A, {h})).empty());
    // The flag is global and outlives the test, so it is reset to keep later callbacks from
    // replacing the connection.
    replace = false;
}

} // namespace
