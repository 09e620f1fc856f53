// The stack's own lower edge of SDP asks the user table through the user manager's record and
// the hidden server channel through the connection API's: recording records see each call with
// its arguments, in order, and pass their answers back; with no record SDP hears the answers
// of an idle neighbour.
#include "bt_hci_users.h"
#include "bt_sdp_hidden_channel.h"
#include "bt_sdp_lower.h"
#include "recorded_calls.h"
#include "scoped_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The two addresses differ in their first byte, the one recorded, so the list of calls shows which
// of them was passed.
const uint8_t kAddress[6] = {0x5A, 0x22, 0x33, 0x44, 0x55, 0x66};
const uint8_t kOther[6] = {0x21, 0x22, 0x33, 0x44, 0x55, 0x66};

BTH_USERS recording_users()
{
    // Members not set below stay null.
    BTH_USERS r{};
    r.userFromAddress = [](const uint8_t *address) -> uint16_t {
        azurn_testing::record_call("userFromAddress %02x", address[0]);
        // The lookup answers 3 and load answers 4, so a test can tell which of the two its result
        // came from.
        return 3;
    };
    r.addressOf = [](uint16_t user) -> const uint8_t * {
        azurn_testing::record_call("addressOf %u", user);
        return kAddress;
    };
    r.isStarted = [](uint16_t user) -> uint32_t {
        azurn_testing::record_call("isStarted %u", user);
        return 1;
    };
    r.load = [](const uint8_t *address) -> uint16_t {
        azurn_testing::record_call("load %02x", address[0]);
        return 4;
    };
    r.isPairing = [](uint16_t user) -> uint32_t {
        azurn_testing::record_call("isPairing %u", user);
        return 1;
    };
    r.isBeingStopped = [](uint16_t user) -> uint32_t {
        azurn_testing::record_call("isBeingStopped %u", user);
        return 1;
    };
    return r;
}

// The entries follow the member order of BTS_HIDDEN_CHANNEL: reserve, release, allocate.
const BTS_HIDDEN_CHANNEL kRecordingChannel = {
    [](uint8_t channel) -> uint32_t {
        azurn_testing::record_call("reserve %u", channel);
        return 1;
    },
    [](uint8_t channel) -> uint32_t {
        azurn_testing::record_call("release %u", channel);
        return 1;
    },
    []() -> uint16_t {
        azurn_testing::record_call("allocate");
        return 21;
    },
};

class StackLower : public ::testing::Test
{
  protected:
    // Runs after the members below are constructed, so a call recorded while they were set up
    // doesn't count.
    void SetUp() override { azurn_testing::clear_layer_calls(); }

    // The stack's own table, whatever a bench put in force before.
    azurn_testing::ScopedRecord<BtS_Lower> own_{BtS_SetLower, BtS_GetLower, nullptr};
    // Must stay below own_: members are constructed in order, and this reference binds to the
    // table in force at that moment. Placed first, it could refer to a bench's table instead.
    const BtS_Lower &lower_ = *BtS_GetLower();
};

TEST_F(StackLower, TheUserTableIsTheUserManagersRecord)
{
    // Registered by address, so it has to live at least as long as the scope that puts it in
    // force.
    static const BTH_USERS recording = recording_users();
    const azurn_testing::ScopedRecord<BTH_USERS> users(BtH_RegisterUsers, BtH_Users, &recording);
    EXPECT_EQ(lower_.userFromAddress(kOther), 3);
    // Compares pointers, not bytes: the lower edge must pass on the very address it was given.
    EXPECT_EQ(lower_.userAddress(3), kAddress);
    EXPECT_EQ(lower_.userIsStarted(3), 1u);
    EXPECT_EQ(lower_.userLoad(kOther), 4);
    EXPECT_EQ(lower_.userIsPairing(4), 1u);
    EXPECT_EQ(lower_.userIsBeingStopped(4), 1u);
    // One entry for each call in the order made, so an extra, missing or swapped call fails as
    // well as a wrong argument.
    EXPECT_EQ(azurn_testing::take_layer_calls(),
              (std::vector<std::string>{"userFromAddress 21", "addressOf 3", "isStarted 3",
                                        "load 21", "isPairing 4", "isBeingStopped 4"}));
}

TEST_F(StackLower, WithoutTheUserManagerNoUserIsKnown)
{
    const azurn_testing::ScopedRecord<BTH_USERS> none(BtH_RegisterUsers, BtH_Users, nullptr);
    // Both ways of finding a user answer BTH_NO_USER, the address is null and each yes-or-no
    // question gets 0.
    EXPECT_EQ(lower_.userFromAddress(kOther), BTH_NO_USER);
    EXPECT_EQ(lower_.userAddress(3), nullptr);
    EXPECT_EQ(lower_.userIsStarted(3), 0u);
    EXPECT_EQ(lower_.userLoad(kOther), BTH_NO_USER);
    EXPECT_EQ(lower_.userIsPairing(3), 0u);
    EXPECT_EQ(lower_.userIsBeingStopped(3), 0u);
}

TEST_F(StackLower, TheHiddenChannelIsTheConnectionApisRecord)
{
    {
        // The inner scope takes this record out of force before the null one is registered further
        // down.
        const azurn_testing::ScopedRecord<BTS_HIDDEN_CHANNEL> channel(
            BtS_RegisterHiddenChannel, BtS_HiddenChannel, &kRecordingChannel);
        EXPECT_EQ(lower_.reserveHiddenScn(21), 1u);
        EXPECT_EQ(lower_.freeHiddenScn(21), 1u);
        EXPECT_EQ(lower_.allocHiddenScn(), 21);
    }
    EXPECT_EQ(azurn_testing::take_layer_calls(),
              (std::vector<std::string>{"reserve 21", "release 21", "allocate"}));
    // Without the connection API no channel can be had.
    const azurn_testing::ScopedRecord<BTS_HIDDEN_CHANNEL> none(BtS_RegisterHiddenChannel,
                                                               BtS_HiddenChannel, nullptr);
    EXPECT_EQ(lower_.reserveHiddenScn(21), 0u);
    EXPECT_EQ(lower_.freeHiddenScn(21), 0u);
    EXPECT_EQ(lower_.allocHiddenScn(), 0xFFFF);
    // The list was emptied by the take above, so nothing in it now means that none of the last
    // three calls reached the recording record.
    EXPECT_TRUE(azurn_testing::layer_calls().empty());
}

} // namespace
