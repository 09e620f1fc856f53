#include "bt_hci_sniff.h"
#include "eventually.h"
#include "hci_bench.h"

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
        BtH_StopSniffIdleTimer(i_);
        HciEventBench::TearDown();
    }
    static const Bytes policy_written(uint16_t policy)
    {
        return {0x01, 0x0D, 0x08, 0x04, 0x21, 0x00, static_cast<uint8_t>(policy), static_cast<uint8_t>(policy >> 8)};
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
    EXPECT_EQ(BtHConn[i_].policyWritten, BTH_POLICY_ROLE_SWITCH | BTH_POLICY_SNIFF | BTH_POLICY_PARK);
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{policy_written(BTH_POLICY_ROLE_SWITCH | BTH_POLICY_SNIFF)}));
    EXPECT_TRUE(has_call("BtH_Set_ConnMode default 2 0xffff"));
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
        EXPECT_FALSE(has_call("BtH_Set_ConnMode default 2 0xffff"));
    }
}

TEST_F(Sniff, TrafficRestartsTheIdleTimerOnlyWhenSniffIsManagedAndAuthorised)
{
    BtH_Set_SniffMngtParameters(4, 800, 2, 60000);
    BtH_SniffIdleTraffic(i_);
    EXPECT_EQ(BtHConn[i_].sniffIdleTimer, SUP_TIMER_INVALID);
    BtH_ActivateSniffModeMngt(peer(1));
    BtH_SetSniffAuthorized(peer(1), 0);
    BtH_SniffIdleTraffic(i_);
    EXPECT_EQ(BtHConn[i_].sniffIdleTimer, SUP_TIMER_INVALID);
    BtH_SetSniffAuthorized(peer(1), 1);
    BtH_SniffIdleTraffic(i_);
    EXPECT_NE(BtHConn[i_].sniffIdleTimer, SUP_TIMER_INVALID);
    BtH_Remove_Conn(i_);
    EXPECT_EQ(BtHConn[i_].sniffIdleTimer, SUP_TIMER_INVALID);
}

TEST_F(Sniff, TheIdleTimeEndsInASniffRequest)
{
    BtH_Set_SniffMngtParameters(4, 800, 2, 10);
    BtH_ActivateSniffModeMngt(peer(1));
    BtH_SniffIdleTraffic(i_);
    EXPECT_TRUE(testing_board::eventually([] { return has_call("BtH_Set_ConnMode default 2 0xffff"); }, 10000));
}

TEST_F(Sniff, AChangedPolicyNeverHoldsOrParksAndRestartsTheIdleTimer)
{
    BtH_Set_SniffMngtParameters(4, 800, 2, 60000);
    BtH_LC_ChangeLinkPolicy(peer(1), 0x000F);
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{policy_written(0x0005)}));
    EXPECT_EQ(BtHConn[i_].sniffIdleTimer, SUP_TIMER_INVALID);
    BtH_ActivateSniffModeMngt(peer(1));
    BtH_LC_ChangeLinkPolicy(peer(1), 0x0001);
    EXPECT_NE(BtHConn[i_].sniffIdleTimer, SUP_TIMER_INVALID);
    // No ACL link: nothing.
    BtH_ClearCommandQueue();
    BtH_LC_ChangeLinkPolicy(peer(2), 0x0001);
    EXPECT_TRUE(hci_bench::queued().empty());
}

} // namespace
