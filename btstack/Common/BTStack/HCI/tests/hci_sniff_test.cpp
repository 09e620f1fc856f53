#include "bt_hci_sniff.h"
#include "eventually.h"
#include "hci_bench.h"
#include "ozl/supervis.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

using hci_bench::Bytes;

// An established ACL link of peer 1 (handle 0x0021) that allows role switch and sniff.
class Sniff : public hci_bench::HciEventBench
{
  protected:
    void SetUp() override
    {
        HciEventBench::SetUp();
        BtHSniffParams = {};
        link_up();
    }
    void link_up()
    {
        i_ = link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_LOCAL);
        BtHConn[i_].policyAllowed = BTH_POLICY_ROLE_SWITCH | BTH_POLICY_SNIFF | BTH_POLICY_PARK;
        BtHConn[i_].policyWritten = BTH_POLICY_NONE_WRITTEN;
    }
    void TearDown() override
    {
        // Idle timers run under the K7 mutex: holding it, none is running while they go. (The
        // fake mode change never reaches sniff, so a managed link's timer keeps coming back.)
        sup_k7mutex_lock();
        for (uint16_t i = 0; i < BTH_MAX_CONN; ++i)
            BtH_StopSniffIdleTimer(i);
        sup_k7mutex_unlock();
        HciEventBench::TearDown();
    }
    static const Bytes policy_written(uint16_t policy)
    {
        return {0x01,
                0x0D,
                0x08,
                0x04,
                0x21,
                0x00,
                static_cast<uint8_t>(policy),
                static_cast<uint8_t>(policy >> 8)};
    }
    uint16_t i_ = BTH_INVALID_IDX;
};

TEST(SniffParameters, TheMinimumIntervalFollowsAttemptAndTimeOut)
{
    BtH_Set_SniffMngtParameters(4, 800, 2, 5000);
    EXPECT_EQ(BtHSniffParams.minInterval, 12);
    EXPECT_EQ(BtHSniffParams.idleMs, 5000);
    BtH_Set_SniffMngtParameters(400, 100, 2, 1000);
    EXPECT_EQ(BtHSniffParams.minInterval, 100);
    BtH_Set_SniffMngtParameters(1, 0xFFFF, 1, 1);
    EXPECT_EQ(BtHSniffParams.maxInterval, 100);
}

TEST_F(Sniff, AnIdleLinkAllowsSniffAndAsksForIt)
{
    BtH_XtndTimer_CBack(i_);
    // The allowed policy is the base before any was written; park is never written.
    EXPECT_EQ(BtHConn[i_].policyWritten,
              BTH_POLICY_ROLE_SWITCH | BTH_POLICY_SNIFF | BTH_POLICY_PARK);
    EXPECT_EQ(hci_bench::queued(),
              (std::vector<Bytes>{policy_written(BTH_POLICY_ROLE_SWITCH | BTH_POLICY_SNIFF),
                                  {0x01, 0x03, 0x08, 0x0A, 0x21, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}}));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "authorized and activated"));
}

TEST_F(Sniff, AnIdleLinkIsLeftAloneWhenSniffDoesNotApply)
{
    struct Case {
        const char *name;
        std::function<void()> setup;
    };
    const Case cases[] = {
        {"already in sniff", [this] { BtHConn[i_].mode = 2; }},
        {"an SCO link to the device", [] { link(1, BTH_LINK_SCO, 0x0022, BTH_DIR_LOCAL); }},
        {"sniff not authorised", [this] { BtHConn[i_].sniffAuthorised = 0; }},
        {"link being set up", [this] { BtHConn[i_].ConnHnd = BTH_CONN_PENDING; }},
        {"LE link", [this] { BtHConn[i_].type = BTH_CTRLR_TYPE_LE; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BtH_Init_ConnTable();
        azurn_testing::clear_layer_calls();
        BtH_ClearCommandQueue();
        link_up();
        c.setup();
        BtH_XtndTimer_CBack(i_);
        EXPECT_TRUE(hci_bench::queued().empty());
    }
}

// The timer thread's sniff request (Sniff Mode queued) is the last thing it does for an idle link.
bool sniff_requested()
{
    const auto ops = hci_bench::queued_opcodes();
    return std::find(ops.begin(), ops.end(), 0x0803) != ops.end();
}

// Sniff Mode for that handle with the parameters (4, 800, 2): minimum interval 12.
Bytes sniff_mode(uint8_t handle)
{
    return {0x01, 0x03, 0x08, 0x0A, handle, 0x00, 0x20, 0x03, 0x0C, 0x00, 0x04, 0x00, 0x02, 0x00};
}

// The link of handle 0x23 asked for sniff (policy, then Sniff Mode), and no other link did. On a
// loaded machine its idle timer may have asked again before this look.
void expect_only_link_0x23_asked()
{
    const auto queued = hci_bench::queued();
    ASSERT_GE(queued.size(), 2u);
    EXPECT_EQ(
        std::vector<Bytes>(queued.begin(), queued.begin() + 2),
        (std::vector<Bytes>{{0x01, 0x0D, 0x08, 0x04, 0x23, 0x00, 0x04, 0x00}, sniff_mode(0x23)}));
    for (const Bytes &command : queued)
        EXPECT_EQ(command.at(4), 0x23) << "only the link of handle 0x23";
}

// Idle timers of one length fire in the order they were started: once the last one asked, an
// earlier one that never did was not running.
TEST_F(Sniff, TrafficStartsTheIdleTimerOnlyWhenSniffIsManagedAndAuthorised)
{
    BtH_Set_SniffMngtParameters(4, 800, 2, 30);
    const uint16_t unmanaged = i_;
    const uint16_t unauthorised = link(2, BTH_LINK_ACL, 0x0022, BTH_DIR_LOCAL);
    const uint16_t managed = link(3, BTH_LINK_ACL, 0x0023, BTH_DIR_LOCAL);
    for (uint16_t i : {unauthorised, managed}) {
        BtHConn[i].policyAllowed = BTH_POLICY_SNIFF;
        BtHConn[i].policyWritten = BTH_POLICY_NONE_WRITTEN;
    }
    BtH_ActivateSniffModeMngt(peer(2));
    BtH_ActivateSniffModeMngt(peer(3));
    BtH_SetSniffAuthorized(peer(2), 0);
    for (uint16_t i : {unmanaged, unauthorised, managed})
        BtH_SniffIdleTraffic(i);
    ASSERT_TRUE(testing_board::eventually(sniff_requested, 10000));
    expect_only_link_0x23_asked();
}

TEST_F(Sniff, ARemovedLinksIdleTimerNeverActsOnTheNextLinkOfItsRecord)
{
    BtH_Set_SniffMngtParameters(4, 800, 2, 30);
    BtH_ActivateSniffModeMngt(peer(1));
    BtH_SniffIdleTraffic(i_);
    BtH_Remove_Conn(i_);
    // The record's next link is idle-managed but sent nothing yet.
    ASSERT_EQ(link(2, BTH_LINK_ACL, 0x0022, BTH_DIR_LOCAL), i_);
    BtHConn[i_].policyAllowed = BTH_POLICY_SNIFF;
    BtHConn[i_].sniffManagement = 1;
    const uint16_t other = link(3, BTH_LINK_ACL, 0x0023, BTH_DIR_LOCAL);
    BtHConn[other].policyAllowed = BTH_POLICY_SNIFF;
    BtHConn[other].sniffManagement = 1;
    BtH_SniffIdleTraffic(other);
    ASSERT_TRUE(testing_board::eventually(sniff_requested, 10000));
    expect_only_link_0x23_asked();
}

TEST_F(Sniff, AChangedPolicyNeverHoldsOrParks)
{
    BtH_LC_ChangeLinkPolicy(peer(1), 0x000F);
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{policy_written(0x0005)}));
    // No ACL link: nothing.
    BtH_ClearCommandQueue();
    BtH_LC_ChangeLinkPolicy(peer(2), 0x0001);
    EXPECT_TRUE(hci_bench::queued().empty());
}

TEST_F(Sniff, AChangedPolicyRestartsAManagedLinksIdleTimer)
{
    BtH_Set_SniffMngtParameters(4, 800, 2, 30);
    BtH_ActivateSniffModeMngt(peer(1));
    BtH_LC_ChangeLinkPolicy(peer(1), BTH_POLICY_ROLE_SWITCH);
    EXPECT_TRUE(testing_board::eventually(sniff_requested, 10000));
}

} // namespace
