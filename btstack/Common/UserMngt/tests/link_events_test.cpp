/*
 * Checks how controller events on an established link change the user's record and reach the
 * applications. The fixture links one user on handle 0x0021. Each case injects raw HCI events
 * carrying that handle, then waits for the effect, in the features kept for the user or in the
 * notes the applications left.
 */
#include "pum_bench.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::Script;
using pum_bench::Note;

constexpr uint16_t kRoleDiscovery = 0x0809;
constexpr uint16_t kReadExtendedFeatures = 0x041C;
const uint8_t kPeer[6] = {0x01, 0x22, 0x33, 0x44, 0x55, 0x66};

class LinkEvents : public pum_bench::StartedStack
{
  protected:
    void SetUp() override
    {
        // Neither command gets more than a status, so the feature pages arrive when the case
        // injects them.
        fake_.script(kRoleDiscovery, Script::command_status(0));
        fake_.script(kReadExtendedFeatures, Script::command_status(0));
        StartedStack::SetUp();
        user_ = linked_user(kPeer, 0x0021);
    }
    // The user's LMP features once they equal expected.
    bool features_become(const Bytes &expected)
    {
        return testing_board::eventually(
            [&] {
                uint8_t f[8];
                sup_k7mutex_lock();
                const bool got = BLM_USER_GetLMPFeatures(user_, f) != 0;
                sup_k7mutex_unlock();
                return got && Bytes(f, f + 8) == expected;
            },
            10000);
    }
    uint16_t user_ = BLM_USER_INVALID_HANDLE;
};

TEST_F(LinkEvents, TheFeaturesAreKeptAndAHostWithoutSupportLosesItsBits)
{
    // Bit 5 role switch, bit 38 LE, bit 51 Simple Pairing, bit 63 extended features.
    const Bytes features = {0x20, 0, 0, 0, 0x40, 0, 0x08, 0x80};
    // Bit 51 is the 0x08 of byte 6 (6 * 8 + 3), bit 38 the 0x40 of byte 4: a host byte of 0x02
    // clears the first and leaves the second.
    struct Case {
        uint8_t host; // page 1, byte 0: bit 0 Simple Pairing, bit 1 LE
        Bytes kept;
    } const cases[] = {
        {0x03, features},
        {0x02, {0x20, 0, 0, 0, 0x40, 0, 0x00, 0x80}},
        {0x01, {0x20, 0, 0, 0, 0x00, 0, 0x08, 0x80}},
        {0x00, {0x20, 0, 0, 0, 0x00, 0, 0x00, 0x80}},
    };
    // Each round replays the exchange on the same link: page 0 brings back the bits the round
    // before had cleared.
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.host));
        const size_t asked = fake_.commands(kReadExtendedFeatures).size();
        Bytes page0 = {0x00, 0x21, 0x00};
        page0.insert(page0.end(), features.begin(), features.end());
        fake_.inject_event(0x0B, page0);
        ASSERT_TRUE(features_become(features));
        ASSERT_TRUE(testing_board::eventually(
            [&] { return fake_.commands(kReadExtendedFeatures).size() > asked; }, 10000));
        EXPECT_EQ(fake_.commands(kReadExtendedFeatures).back().params, (Bytes{0x21, 0x00, 0x01}))
            << "page 1 of the link";
        EXPECT_FALSE(fake_.commands(kRoleDiscovery).empty());
        // Status, handle, page 1 of at most 1, then the eight feature bytes, the host byte first.
        fake_.inject_event(0x23, {0x00, 0x21, 0x00, 0x01, 0x01, c.host, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_TRUE(features_become(c.kept));
    }
}

TEST_F(LinkEvents, ModeChangesReachTheApplicationsWithTheUser)
{
    fake_.inject_event(0x14, {0x00, 0x21, 0x00, 0x02, 0x20, 0x00}); // sniff
    ASSERT_TRUE(heard_more(MBT_MODE_CMODE_SNIFF, 0));
    EXPECT_EQ(notes().back(), (Note{MBT_MODE_CMODE_SNIFF, user_}));
    fake_.inject_event(0x14, {0x00, 0x21, 0x00, 0x00, 0x00, 0x00}); // active
    ASSERT_TRUE(heard_more(MBT_MODE_CMODE_ACTIVE, 0));
    EXPECT_EQ(notes().back(), (Note{MBT_MODE_CMODE_ACTIVE, user_}));
}

} // namespace
