/*
 * Checks how a stored user record becomes a RAM user and returns to the store. A plain round trip
 * would hide a layout error made the same way in both directions, so raw_record() writes its bytes
 * at fixed offsets and the cases compare fields and stored bytes with it. The fixture opens the
 * store and builds the handle table before each case. Further cases alter parts of the record or
 * the user to reach the edges: missing key, unterminated texts, bad handle, full store and secrets
 * in the log.
 */
#include "azurn_msgs.h"
#include "blm_user.h"
#include "blt_pum_app.h"
#include "blt_pum_user.h"
#include "board_tree.h"
#include "stack_log.h"

#include "ozl/ozl_log.h"
#include "vantordb/object_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

const uint8_t kStoreKey[16] = {0x3C, 0x11, 0x52, 0x22, 0x61, 0x33, 0x70, 0x44,
                               0x8F, 0x55, 0x9E, 0x66, 0xAD, 0x77, 0xBC, 0x88};
// Eight characters, one for each even-numbered byte of the 16-byte key that masks them.
const char kShortCode[] = "12345678";

// T is named at each call because it fixes the width written: a bare 1 would be an int and
// overwrite four bytes. There is no bounds check, so offset plus size must stay within b.
template <typename T> void put(Bytes &b, size_t offset, T value)
{
    memcpy(b.data() + offset, &value, sizeof value);
}

// A record written at the stored layout's offsets, not through the record type.
Bytes raw_record()
{
    // The zero fill matters: it terminates the texts and gives the gaps between fields a known
    // value, which the byte-for-byte comparison covers as well.
    Bytes b(520, 0);
    put<uint32_t>(b, 0, 4);
    put<uint32_t>(b, 8, 0);
    put<uint32_t>(b, 16, 520);
    const uint8_t address[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    memcpy(b.data() + 20, address, 6);
    put<uint32_t>(b, 28, 0x5A020C);
    memcpy(b.data() + 32, "Pilot's phone", 13);
    memcpy(b.data() + 282, kStoreKey, 16);
    b[298] = 3; // rank
    for (size_t i = 0; i < 10; ++i)
        b[302 + i] = static_cast<uint8_t>(0xA0 + i);
    put<uint16_t>(b, 312, 0xFFFF);
    // The first byte is 0 and the following ones have bit 0x40 set, so index 1 holds 0x41.
    // Distinct neighbours make a field copied from a shifted offset show up.
    for (size_t i = 0; i < 116; ++i)
        b[316 + i] = static_cast<uint8_t>(i | (i == 0 ? 0 : 0x40));
    for (size_t i = 0; i < 24; ++i)
        b[432 + i] = static_cast<uint8_t>(0x30 + i);
    // The last two bytes are 0x6A and 0x6B; read as a little-endian 16-bit value they give the
    // 0x6B6A expected in bnep.commands[2].
    for (size_t i = 0; i < 12; ++i)
        b[456 + i] = static_cast<uint8_t>(0x60 + i);
    for (size_t i = 0; i < 8; ++i) // the short code masked with the key's even bytes
        b[468 + i] = static_cast<uint8_t>(kShortCode[i] ^ kStoreKey[2 * i]);
    memcpy(b.data() + 477, "0000", 4);
    put<uint16_t>(b, 494, 1);
    b[496] = 1;
    b[497] = 0x42;
    put<uint16_t>(b, 498, 1);
    put<uint32_t>(b, 500, 17);
    put<uint32_t>(b, 504, 1);
    b[508] = 4;
    b[509] = 3;
    b[510] = 1;
    b[511] = 1;
    b[512] = 1;
    put<uint32_t>(b, 516, 0x1234);
    return b;
}

BLM_USER_FLASH_RECORD as_record(const Bytes &b)
{
    // The copy takes sizeof r bytes without looking at the length of b, so b must hold a whole
    // record.
    BLM_USER_FLASH_RECORD r;
    memcpy(&r, b.data(), sizeof r);
    return r;
}

// Kept at file scope because the application callback is a plain function; a case that reads it
// must clear it first.
std::vector<std::pair<uint32_t, uint32_t>> store_heard;
void store_application(uint32_t, uint32_t, uint32_t msgId, BLT_PUM_PARAM param, void *, uint32_t)
{
    store_heard.emplace_back(msgId, static_cast<uint32_t>(param));
}

class UserStore : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The order counts: the store needs its folder, and the table is built from the opened
        // store.
        tree_.mkdir("/data/azurnroot");
        ASSERT_EQ(quendo_init(nullptr), 1);
        BLM_USER_CreateTab();
    }
    // Members are initialised in the order they are declared, so the log is emptied before the
    // tree is built, and what is logged from then on belongs to this case. The comma expression
    // just yields true.
    bool started_ = (azurn_testing::log_clear(), true);
    testing_board::BoardTree tree_;
};

TEST_F(UserStore, ARecordLoadsFieldByFieldAndStoresBackByteEqual)
{
    const Bytes raw = raw_record();
    const BLM_USER_FLASH_RECORD r = as_record(raw);
    BltUser u{};
    BLT_PUM_User_CopyFromFlash(&u, &r);
    EXPECT_EQ(Bytes(u.bdAddr, u.bdAddr + 6), Bytes(raw.begin() + 20, raw.begin() + 26));
    EXPECT_EQ(u.classOfDevice, 0x5A020Cu);
    EXPECT_STREQ(u.name, "Pilot's phone");
    EXPECT_EQ(u.nameState, 2);
    EXPECT_EQ(Bytes(u.linkKey, u.linkKey + 16), Bytes(kStoreKey, kStoreKey + 16));
    EXPECT_EQ(u.handle, 3);
    EXPECT_EQ(u.flashIndex, 0);
    EXPECT_STREQ(u.shortCode, kShortCode) << "unmasked with the key";
    EXPECT_STREQ(u.pinCode, "0000");
    EXPECT_EQ(u.identified, 1);
    EXPECT_EQ(u.didModel, 1);
    EXPECT_NE(u.behaviour, nullptr);
    EXPECT_EQ(u.identifiedAux, 1);
    EXPECT_EQ(u.aux, 0x42);
    EXPECT_EQ(u.phone.devClass, 0xA0);
    EXPECT_EQ(u.phone.commands[2], 0xFFFF);
    EXPECT_EQ(u.pbServer[0], 0x00);
    EXPECT_EQ(u.pbServer[1], 0x41);
    EXPECT_EQ(u.streaming[23], 0x30 + 23);
    EXPECT_EQ(u.bnep.commands[2], 0x6B6A);
    EXPECT_EQ(u.connectionCounter, 17u);
    EXPECT_EQ(u.umStoredFlag, 1);
    EXPECT_EQ(u.linkKeyType, 4);
    EXPECT_EQ(u.remoteIoCapability, 3);
    EXPECT_EQ(u.mapSupported, 1);
    EXPECT_EQ(u.iapSupported, 1);
    EXPECT_EQ(u.servicesDiscovered, 1);
    EXPECT_EQ(u.atSmsSupported, 0x1234u);
    // Stored back: the same bytes (the third phone command set written 0xFFFF whatever RAM holds).
    u.phone.commands[2] = 0x0102;
    // The user still has handle 3 and flashIndex 0 from the load, so the record goes back to
    // object 0, where it is read below.
    ASSERT_EQ(BLT_PUM_User_FlashStore(&u, 0), 1u);
    Bytes stored(520);
    ASSERT_NE(user_get(0, stored.data()), 0);
    EXPECT_EQ(stored, raw);
    EXPECT_EQ(BLM_USER_GetFlashIndex(3), 0u) << "the table follows";
}

TEST_F(UserStore, AZeroKeyLeavesTheShortCode)
{
    Bytes raw = raw_record();
    memset(raw.data() + 282, 0, 16);
    const BLM_USER_FLASH_RECORD r = as_record(raw);
    BltUser u{};
    // The preset text would be replaced if the load unmasked the short code with a key that is not
    // there.
    strcpy(u.shortCode, "kept");
    BLT_PUM_User_CopyFromFlash(&u, &r);
    EXPECT_STREQ(u.shortCode, "kept");
}

TEST_F(UserStore, TextsWithoutTerminatorEndTerminatedInTheirFields)
{
    Bytes raw = raw_record();
    // The 17 bytes run from 477 to 493, right up to the next field at 494; 16 of them are kept and
    // the last place in RAM goes to the terminator.
    memset(raw.data() + 477, '7', 17); // a PIN of 17 non-zero bytes
    // A 248-byte name whose 63rd byte opens a two-byte sequence: "ab" then "é" repeatedly.
    raw[32] = 'a';
    raw[33] = 'b';
    for (size_t i = 2; i + 1 < 249; i += 2) {
        raw[32 + i] = 0xC3;
        raw[32 + i + 1] = 0xA9;
    }
    raw[32 + 248] = 'x'; // no terminator either
    const BLM_USER_FLASH_RECORD r = as_record(raw);
    BltUser u{};
    // With 0x55 in all of the RAM user, a terminator found later must have been written by the
    // load and cannot be left over from zeroed memory.
    memset(&u, 0x55, sizeof u);
    BLT_PUM_User_CopyFromFlash(&u, &r);
    EXPECT_EQ(std::string(u.pinCode), std::string(16, '7'));
    const std::string name(u.name);
    EXPECT_LE(name.size(), 63u);
    // "ab" takes 2 bytes and 30 characters of two bytes take 60, so 62. The next character would
    // need bytes 63 and 64, and just 63 are available for text.
    EXPECT_EQ(name.size(), 62u) << "ab, then 30 whole characters";
    EXPECT_EQ(static_cast<uint8_t>(name.back()), 0xA9) << "no cut sequence at the end";
    EXPECT_EQ(u.shortCode[8], '\0');
}

TEST_F(UserStore, ACorruptedHandleIsReassignedBeforeStoring)
{
    BltUser u = {};
    const uint8_t address[6] = {9, 8, 7, 6, 5, 4};
    memcpy(u.bdAddr, address, 6);
    // Handle 8 lies past the last valid one. With an empty store the lowest free handle is 0,
    // which must reach both the RAM user and the record.
    u.handle = 8;
    u.flashIndex = 0xFFFF;
    ASSERT_EQ(BLT_PUM_User_FlashStore(&u, 0), 1u);
    EXPECT_EQ(u.handle, 0u);
    BLM_USER_FLASH_RECORD r;
    ASSERT_NE(user_get(u.flashIndex, &r), 0);
    EXPECT_EQ(r.userHandle, 0);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "Rank has been corrupted"));
}

TEST_F(UserStore, AFullStoreAnnouncesItAndStopsTheUser)
{
    BLT_PUM_APP_RegisterApplication(store_application, nullptr);
    store_heard.clear();
    // Five users with different addresses and handles 0 to 4 fill the store. All start with
    // flashIndex 0, yet the count of 5 at the end shows that none overwrites another.
    for (uint8_t n = 0; n < 5; ++n) {
        BltUser u = {};
        memset(u.bdAddr, n + 1, 6);
        u.handle = n;
        ASSERT_EQ(BLT_PUM_User_FlashStore(&u, 0), 1u) << int(n);
    }
    BltUser sixth = {};
    memset(sixth.bdAddr, 0x60, 6);
    sixth.handle = 5;
    sixth.flashIndex = 0xFFFF;
    EXPECT_EQ(BLT_PUM_User_FlashStore(&sixth, 0), 0u);
    // Exactly one event is expected, which also shows that the five successful stores did not
    // announce a full memory.
    EXPECT_EQ(store_heard, (std::vector<std::pair<uint32_t, uint32_t>>{{MFLASH_EVT_MEM_FULL, 0}}));
    EXPECT_EQ(sixth.flashIndex, 0xFFFF);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "User creation failed: MEM FULL"));
    EXPECT_EQ(BLM_USER_GetCountFlash(), 5u);
}

TEST_F(UserStore, NoLogOfAStoreOrLoadHoldsTheKeyOrThePin)
{
    const char *const kTags[] = {"BT_USERMNGT", "BT_OBJMNGT", "BT_DID", "BT_LOG"};
    // The level is raised for these tags so that the detailed lines are searched as well.
    for (const char *tag : kTags)
        sup_log_filter(tag, 5);
    BLM_USER_FLASH_RECORD r = as_record(raw_record());
    BltUser u{};
    // The loaded PIN is emptied and a distinctive one is set below, since a search for "0000"
    // could match harmless numbers.
    r.pinCode[0] = '\0';
    BLT_PUM_User_CopyFromFlash(&u, &r);
    strcpy(u.pinCode, "918273");
    BLT_PUM_User_FlashStore(&u, 0);
    // The second argument takes both values over the two calls, so the log lines of either way are
    // covered; rebuilding the table adds those of a walk through the store.
    BLT_PUM_User_FlashStore(&u, 1);
    BLM_USER_CreateTab();
    std::string hex, spaced;
    char two[4];
    for (uint8_t k : kStoreKey) {
        snprintf(two, sizeof two, "%02x", k);
        hex += two;
        snprintf(two, sizeof two, "%02X", k);
        spaced += two;
    }
    const std::string raw_key(reinterpret_cast<const char *>(kStoreKey), 16);
    for (const char *tag : kTags)
        for (const std::string &line : azurn_testing::log_lines(tag)) {
            SCOPED_TRACE(line);
            EXPECT_EQ(line.find("918273"), std::string::npos);
            EXPECT_EQ(line.find(kShortCode), std::string::npos);
            // Four key bytes, eight digits, are enough for a match, so a log line with just the
            // start of the key is caught too, in lower case, upper case or raw bytes.
            EXPECT_EQ(line.find(hex.substr(0, 8)), std::string::npos);
            EXPECT_EQ(line.find(spaced.substr(0, 8)), std::string::npos);
            EXPECT_EQ(line.find(raw_key.substr(0, 4)), std::string::npos);
        }
}

} // namespace
