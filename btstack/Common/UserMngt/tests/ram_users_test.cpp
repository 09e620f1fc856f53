/*
 * Drives the user manager's RAM user table and its store-backed getters by direct calls, on a
 * board file tree and without starting the stack. Records go into the object store through
 * user_create, BLM_USER_CreateTab rebuilds the user table from them, and BLT_PUM_User_FindAdd or
 * BLM_USER_Load brings a user into a slot of BLTUserMaster. A record stored after SetUp therefore
 * needs another BLM_USER_CreateTab before handles are looked up. The cases then poke the slots
 * directly and check what the getters, the slot choice and the log say.
 */
#include "blm_user.h"
#include "blt_pum.h"
#include "blt_pum_user.h"
#include "board_tree.h"
#include "stack_log.h"

#include "vantordb/object_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// The array is wrapped in a struct so that an address can be returned by value.
struct Address {
    uint8_t b[6];
};

Address address(uint8_t n)
{
    // Just the first byte varies, so different n give different addresses.
    return {{n, 0x22, 0x33, 0x44, 0x55, 0x66}};
}

class RamUsers : public ::testing::Test
{
  protected:
    // The store has to be open before the table is built from it. BLTUserMaster is global, so the
    // slots are reset too, or users of an earlier case would still occupy them.
    void SetUp() override
    {
        tree_.mkdir("/data/azurnroot");
        ASSERT_EQ(quendo_init(nullptr), 1);
        BLM_USER_CreateTab();
        BLT_PUM_User_ResetTab();
        BLM_USER_UpdateTabRam();
    }
    // A paired-user record of rank at store number n for the address.
    static void store(uint32_t n, uint8_t rank, const Address &a, uint32_t counter = 0,
                      const char *name = "stored name")
    {
        // The store number n and the rank kept as userHandle are independent: a record may sit at
        // number 2 and carry handle 4. Fields not set here stay zero, and name must fit r.name
        // because strcpy does not check.
        BLM_USER_FLASH_RECORD r{};
        memcpy(r.address, a.b, sizeof r.address);
        r.userHandle = rank;
        r.userWord = counter;
        strcpy(r.name, name);
        ASSERT_EQ(user_create(n, &r), 1);
        OBJ_HANDLE phone = obj_phone_create(n, 0, 0);
        ASSERT_NE(phone, nullptr);
        obj_close(phone);
    }
    // The user of a new RAM slot for the address.
    static BltUser &ram_user(const Address &a, const char *name = nullptr)
    {
        const uint16_t slot = BLT_PUM_User_FindAdd(a.b, name);
        EXPECT_LT(slot, BLT_PUM_RAM_SLOTS);
        // EXPECT_LT does not stop the case and a reference has to be returned, so a failed FindAdd
        // falls back to slot 0 rather than indexing past the table.
        return BLTUserMaster.users[slot < BLT_PUM_RAM_SLOTS ? slot : 0];
    }
    bool started_ = (azurn_testing::log_clear(), true);
    testing_board::BoardTree tree_;
};

TEST_F(RamUsers, ANewAddressTakesAFreeSlotFirstThenAnInactiveOneWithTheHigherIndex)
{
    // Slot kinds: 'f' free, 'r' inactive with an address (reusable), 's' starting, 'd' in
    // service discovery.
    struct Case {
        // One character per slot, index 0 first. In "frf" slots 0 and 2 are free and 2 is taken;
        // in "rfr" the free slot 1 wins over the reusable slot 2; in "srd" only slot 1 is
        // inactive.
        const char *slots;
        uint16_t taken;
    } const cases[] = {
        {"frf", 2}, {"rfr", 1}, {"ffr", 1}, {"rrr", 2}, {"srd", 1}, {"sds", BLT_PUM_NO_SLOT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slots);
        BLT_PUM_User_ResetTab();
        for (uint8_t i = 0; i < BLT_PUM_RAM_SLOTS; ++i) {
            BltUser &u = BLTUserMaster.users[i];
            // Free and reusable slots both have state 0; the address alone tells them apart. 0x10
            // and up never match the 0x77 looked up below, so each row needs a new slot.
            if (c.slots[i] != 'f')
                memcpy(u.bdAddr, address(static_cast<uint8_t>(0x10 + i)).b, 6);
            u.state = c.slots[i] == 's' ? 2 : c.slots[i] == 'd' ? 3 : 0;
        }
        azurn_testing::log_clear();
        EXPECT_EQ(BLT_PUM_User_FindAdd(address(0x77).b, nullptr), c.taken);
        if (c.taken == BLT_PUM_NO_SLOT) {
            // The log prints the address as 16-bit words, low byte first: 77 22 33 44 55 66
            // becomes 2277 4433 6655.
            EXPECT_TRUE(azurn_testing::logged(
                "BT_USERMNGT", "BPUM : NO SPACE : No more place left in RAM (2277 4433 6655)"));
            continue;
        }
        const BltUser &u = BLTUserMaster.users[c.taken];
        EXPECT_EQ(memcmp(u.bdAddr, address(0x77).b, 6), 0);
        EXPECT_EQ(u.state, 0);
        EXPECT_EQ(BLT_PUM_User_Find(address(0x77).b), c.taken);
    }
}

TEST_F(RamUsers, AKnownAddressWithANameChangesOnlyTheNameAndItsState)
{
    BltUser &u = ram_user(address(1));
    // Values a fresh slot would not hold, so that a reset of the slot would show in the comparison
    // below.
    u.state = 6;
    u.linkKey[3] = 0x99;
    u.tasksActive = 0x100;
    BltUser before = u;
    const uint16_t slot = static_cast<uint16_t>(&u - BLTUserMaster.users);
    EXPECT_EQ(BLT_PUM_User_FindAdd(address(1).b, "Pilot's tablet"), slot);
    EXPECT_STREQ(u.name, "Pilot's tablet");
    EXPECT_EQ(u.nameState, 3);
    // The two expected changes are patched into the snapshot, and then the whole structs must
    // match. The full name buffer is copied, so bytes after the terminator agree as well.
    memcpy(before.name, u.name, sizeof before.name);
    before.nameState = u.nameState;
    EXPECT_EQ(memcmp(&before, &u, sizeof u), 0) << "nothing else changes";
    EXPECT_EQ(BLT_PUM_User_FindAdd(address(1).b, ""), slot);
    EXPECT_STREQ(u.name, "Pilot's tablet") << "an empty name keeps the known one";
}

TEST_F(RamUsers, ANewSlotStartsNeutralWithTheTablesHandle)
{
    store(0, 0, address(9));
    BLM_USER_CreateTab();
    // 70 characters are longer than the name field takes: 63 are kept, plus the terminator.
    const std::string longName(70, 'n');
    BltUser &u = ram_user(address(1), longName.c_str());
    EXPECT_EQ(u.handle, 1) << "the lowest handle neither stored nor in RAM";
    EXPECT_EQ(std::string(u.name), longName.substr(0, 63));
    EXPECT_EQ(u.nameState, 3);
    EXPECT_EQ(u.remoteIoCapability, 255);
    EXPECT_EQ(u.pairingNumericValue, 0xFFFFFFFFu);
    EXPECT_EQ(u.flashIndex, BLM_USER_NOT_STORED);
    EXPECT_EQ(u.didModel, 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(u.pbServer + 12), "0") << "the phone-book anchor";
    EXPECT_EQ(BLM_USER_GetRamIndex(1), static_cast<uint16_t>(&u - BLTUserMaster.users));
    EXPECT_EQ(BLM_USER_GetCountRam(), 1);
    EXPECT_EQ(BLM_USER_GetUserFromBDAdd(address(1).b), 1);
    EXPECT_EQ(BLM_USER_GetUserFromBDAdd(address(9).b), 0) << "stored, not in RAM";
    EXPECT_EQ(BLM_USER_GetRamUser(1), &u);
    EXPECT_EQ(BLM_USER_GetRamUser(0), nullptr);
    EXPECT_EQ(ram_user(address(9)).handle, 0) << "a stored address gets its rank";
    // Free slots are filled from the higher index down, so address 9, added second, has both the
    // lower slot and the lower handle. The walk order seen here fits either.
    EXPECT_EQ(BLM_USER_GetFirstRamUser()->handle, 0);
    EXPECT_EQ(BLM_USER_GetNextRamUser(BLM_USER_GetFirstRamUser()), &u);
    EXPECT_EQ(BLM_USER_GetNextRamUser(&u), nullptr);
}

TEST_F(RamUsers, LoadFillsTheRamUserFromItsRecord)
{
    // Different numbers on purpose: handle 4 must come from the record's rank and flashIndex 2
    // from its place in the store.
    store(2, 4, address(5), 0, "from the store");
    BLM_USER_CreateTab();
    EXPECT_EQ(BLM_USER_Load(address(5).b), 4);
    const BltUser *u = BLM_USER_GetRamUser(4);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->name, "from the store");
    // nameState is 2 for a name read from the record, 3 for one passed to FindAdd, and 1 below,
    // where no name is known.
    EXPECT_EQ(u->nameState, 2);
    EXPECT_EQ(u->flashIndex, 2);
    EXPECT_EQ(BLM_USER_Load(address(6).b), 0) << "an unknown address gets a free handle";
    EXPECT_EQ(BLM_USER_GetRamUser(0)->nameState, 1);
    // State 2 makes every slot busy, so none can be reused for the next address.
    for (BltUser &slot : BLTUserMaster.users)
        slot.state = 2;
    EXPECT_EQ(BLM_USER_Load(address(7).b), BLM_USER_INVALID_HANDLE) << "no slot";
}

TEST_F(RamUsers, AUserNotInRamIsReadFromItsRecordAndAnUnknownOneGivesNeutralAnswers)
{
    BLM_USER_FLASH_RECORD r{};
    memcpy(r.address, address(3).b, 6);
    r.userHandle = 2;
    r.classOfDevice = 0x7A020C; // audio service class, phone, smartphone
    strcpy(r.name, "kept");
    strcpy(r.pinCode, "123456");
    r.phoneBlock[0] = 8;    // phone class
    r.phoneBlock[4] = 26;   // phone method: telephony
    r.phoneBlock[8] = 0x80; // command set 1: service 6
    ASSERT_EQ(user_create(1, &r), 1);
    BLM_USER_CreateTab();
    // The answers below have to come from the record, which holds only while handle 2 has no RAM
    // user.
    ASSERT_EQ(BLM_USER_GetRamUser(2), nullptr);

    uint8_t got[6] = {};
    EXPECT_EQ(BLM_USER_GetBDAddr(2, got), 1u);
    EXPECT_EQ(memcmp(got, address(3).b, 6), 0);
    char name[8] = "x";
    // The result 2 is the same number nameState has after a load from the store; an unknown user
    // gives 0 below.
    EXPECT_EQ(BLM_USER_GetDeviceName(2, name, sizeof name), 2);
    EXPECT_STREQ(name, "kept");
    // Parts of 0x7A020C by kind: 0 is the top byte 0x7A, 1 the major class 2, 2 the minor class
    // 0x0C >> 2 = 3, 3 both as 2 * 256 + 3 = 515, and 4 the whole value. Kind 5 is not known and
    // gives all ones.
    struct Kind {
        uint32_t kind, value;
    } const kinds[] = {{0, 0x7A}, {1, 2}, {2, 3}, {3, 2 * 256 + 3}, {4, 0x7A020C}, {5, 0xFFFFFFFF}};
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.kind);
        EXPECT_EQ(BLM_USER_GetClassOfDevice(2, k.kind), k.value);
    }
    EXPECT_EQ(BLM_USER_GetPinCodeSize(2), 6);
    EXPECT_EQ(BLM_USER_GetPhoneClass(2), 8u);
    EXPECT_EQ(BLM_USER_IsTelephonyBit(2), 1u);
    EXPECT_EQ(BLM_USER_IsAudioBit(2), 1u);
    EXPECT_EQ(BLM_USER_IsServiceSupported(2, 6), 1u);
    EXPECT_EQ(BLM_USER_IsServiceSupported(2, 9), 0u);
    EXPECT_EQ(BLM_USER_IsServiceSupported(2, 7), 0u) << "not a service of the bits";
    // With no RAM user the flag has to land in the stored record, so it is read back from the
    // store as well as through the getter.
    BLM_USER_SetMapSupported(2, 1);
    BLM_USER_FLASH_RECORD back;
    ASSERT_NE(user_get(1, &back), 0);
    EXPECT_EQ(back.mapSupported, 1) << "written into the record";
    EXPECT_EQ(BLM_USER_IsMapSupported(2), 1u);

    // Handle 6 is neither in RAM nor stored; 9 is out of range.
    for (uint16_t h : {uint16_t{6}, uint16_t{9}}) {
        SCOPED_TRACE(h);
        // Refilled on each pass, so that the empty string proves the getter wrote the buffer.
        strcpy(name, "x");
        EXPECT_EQ(BLM_USER_GetDeviceName(h, name, sizeof name), 0);
        EXPECT_STREQ(name, "");
        EXPECT_EQ(BLM_USER_GetBDAddr(h, got), 0u);
        EXPECT_EQ(BLM_USER_GetClassOfDevice(h, 4), 0xFFFFFFFFu);
        EXPECT_EQ(BLM_USER_GetPinCodeSize(h), 0xFFFF);
        EXPECT_EQ(BLM_USER_GetPhoneMethod(h), 255u);
        EXPECT_EQ(BLM_USER_GetPhoneSupportedCommands(h, 0), 0xFFFF);
        EXPECT_EQ(BLM_USER_GetState(h), 0xFFFF);
        EXPECT_EQ(BLM_USER_GetPairingNumericValue(h), 0xFFFFFFFFu);
        // An unknown user counts as being stopped, unlike the other yes-or-no queries here, which
        // answer 0.
        EXPECT_EQ(BLM_USER_IsBeingStopped(h), 1u);
        EXPECT_EQ(BLM_USER_GetSniffDisableBits(h), nullptr);
        EXPECT_EQ(BLM_USER_GetSecurityLevel(h), 0u);
    }
    EXPECT_EQ(BLM_USER_GetPhoneSupportedCommands(2, 3), 0xFFFF) << "set 3 is out of range";
}

TEST_F(RamUsers, TheSecurityLevelComesFromTheKeyTypeAndThePinLength)
{
    // The PIN length matters for key type 0: 16 characters give level 3 and 4 give level 2. Type 2
    // stays at 0 even with 16 characters.
    struct Case {
        uint8_t keyType;
        const char *pin;
        uint32_t level;
    } const cases[] = {
        {0, "1234567890123456", 3}, {0, "1234", 2}, {3, "", 5}, {4, "", 2}, {5, "", 3}, {6, "", 0},
        {2, "1234567890123456", 0},
    };
    BltUser &u = ram_user(address(1));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.keyType) << " " << c.pin);
        u.linkKeyType = c.keyType;
        BLM_USER_SetPinCode(u.handle, c.pin);
        EXPECT_EQ(BLM_USER_GetSecurityLevel(u.handle), c.level);
    }
    BLM_USER_SetPinCode(u.handle, "12345678901234567890");
    EXPECT_STREQ(u.pinCode, "1234567890123456") << "at most 16 characters";
}

TEST_F(RamUsers, TheUserToDisconnectIsTheHandsFreeOneThenTheA2dpOneThenTheMostRecent)
{
    // The last argument is the connection counter; the higher one is the more recent, so 5 beats
    // 2.
    store(0, 0, address(1), 2); // B, less recent
    store(1, 1, address(2), 5); // A, most recent
    BLM_USER_CreateTab();
    EXPECT_EQ(BLM_USER_FindUserToDisconnect(), 1) << "no RAM user: the most recent";
    BltUser &b = ram_user(address(1));
    BltUser &a = ram_user(address(2));
    ASSERT_EQ(a.handle, 1);
    // Bit 21 marks the A2DP user and bit 8 the hands-free one. The hands-free task is on the less
    // recent user, so handle 0 can win only by the task order.
    a.tasksActive = 1ull << 21;
    b.tasksActive = 1ull << 8;
    EXPECT_EQ(BLM_USER_FindUserToDisconnect(), 0);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "HF HF user found"));
    b.tasksActive = 0;
    EXPECT_EQ(BLM_USER_FindUserToDisconnect(), 1);
    // Handle 1 is also the most recent user, so the result alone would not show which rule chose
    // it; the log line does.
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "A2DP user found"));
    // The bit 21 set on a is not cleared by the test, yet with both counters freed no user is
    // offered.
    BLM_USER_FreeConnectionCounter(0);
    BLM_USER_FreeConnectionCounter(1);
    EXPECT_EQ(BLM_USER_FindUserToDisconnect(), BLM_USER_INVALID_HANDLE);
}

TEST_F(RamUsers, ARenumberingGivesTheConnectingRamUserTheLastCounter)
{
    // The highest counter is at its 32-bit maximum, so one more would wrap to 0 and make the
    // newest connection look the oldest. The list is renumbered instead: the two others take 1 and
    // 2, the connecting user 3.
    store(0, 0, address(1), 0xFFFFFFFF);
    store(1, 1, address(2), 3);
    store(2, 2, address(3), 1);
    BLM_USER_CreateTab();
    BltUser &u = ram_user(address(3));
    ASSERT_EQ(u.handle, 2);
    BLM_USER_UpdateConnectionCounterList(2);
    EXPECT_EQ(u.connectionCounter, 3u) << "the others renumbered 1 and 2";
    EXPECT_EQ(BLM_USER_GetMostRecentlyConnected(), 2);
}

TEST_F(RamUsers, DeviceIdPairsFillNineEntriesAtMost)
{
    BltUser &u = ram_user(address(1));
    for (uint16_t k = 0; k < BLT_PUM_PNP_PAIRS; ++k)
        EXPECT_EQ(BLM_USER_AddPNPInformation(u.handle, static_cast<uint16_t>(0x200 + k), k), k);
    // Snapshot of the full list: the refused tenth pair must not change a byte of the user.
    const BltUser full = u;
    EXPECT_EQ(BLM_USER_AddPNPInformation(u.handle, 0x2FF, 1), 0xFFFF);
    EXPECT_EQ(memcmp(&full, &u, sizeof u), 0);
    EXPECT_EQ(BLM_USER_AddPNPInformation(7, 0x200, 1), 0xFFFF) << "not in RAM";
    BLM_USER_ClearPNPInformation(u.handle);
    EXPECT_EQ(u.pnpInfo[0].attributeId, 0);
}

TEST_F(RamUsers, TheLowerLayersQueriesByAddress)
{
    store(0, 0, address(4));
    BLM_USER_FLASH_RECORD r;
    // The record is read first and changed in place, since user_replace gets no store number
    // besides it.
    ASSERT_NE(user_get(0, &r), 0);
    r.remoteIoCapability = 1;
    ASSERT_EQ(user_replace(&r), 1);
    BLM_USER_CreateTab();
    EXPECT_EQ(BLT_PUM_GetRemoteSimplePairingIOcapability(address(4).b), 1) << "from the store";
    EXPECT_EQ(BLT_PUM_GetRemoteSimplePairingIOcapability(address(5).b), 255) << "unknown";
    BltUser &u = ram_user(address(4));
    // The store still says 1, so the answer 3 shows that the RAM user goes first.
    u.remoteIoCapability = 3;
    EXPECT_EQ(BLT_PUM_GetRemoteSimplePairingIOcapability(address(4).b), 3) << "the RAM user's";
    EXPECT_EQ(BLT_PUM_IsLMPFeaturesAvailableByBdAddr(address(4).b), 0u);
    // Bit 51 is 6 * 8 + 3, hence byte 6 and mask 0x08. Until this byte is set the features are all
    // zero and count as not available.
    u.lmpFeatures[6] = 0x08; // bit 51: Secure Simple Pairing
    EXPECT_EQ(BLT_PUM_IsLMPFeaturesAvailableByBdAddr(address(4).b), 1u);
    EXPECT_EQ(BLT_PUM_HasLMPFeatureByBdAddr(address(4).b, 51), 1u);
    EXPECT_EQ(BLT_PUM_HasLMPFeatureByBdAddr(address(4).b, 50), 0u);
    EXPECT_EQ(BLT_PUM_HasLMPFeatureByBdAddr(address(5).b, 51), 0u);
    EXPECT_EQ(BLT_PUM_HasLMPFeatureByBdAddr(address(4).b, 64), 0u) << "out of range";
    // Command 4 is looked up as bit 4 of word 1. Command 20 has the same low four bits and must
    // not be mistaken for it.
    u.phone.commands[1] = 1u << 4;
    EXPECT_EQ(BLT_PUM_User_IsATCmdSupported(&u, 4), 1u);
    EXPECT_EQ(BLT_PUM_User_IsATCmdSupported(&u, 20), 0u);
    EXPECT_EQ(BLT_PUM_User_IsATCmdSupported(nullptr, 4), 0u);
}

} // namespace
