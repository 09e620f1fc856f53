/*
 * Drives the user manager's role switching against a fake controller: the cases inject HCI events
 * or call the BLT_PUM functions, then read the Switch Role commands the fake received, the
 * notifications and the user's roleSwitch pair. The fixture's start() brings up the stack and
 * links one user, so it has to run before user() is used. In the pair, element 0 counts attempts
 * up to a limit of 3 and element 1 is nonzero while a switch is pending. Effects arrive
 * asynchronously, so the cases wait for what they expect, and call settled() before concluding
 * that nothing more was sent.
 */
#include "blt_pum_roles.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_link_settings.h"
#include "fake_controller_vendors.h"
#include "pum_bench.h"
#include "platform_threads.h"
#include "stack_log.h"

#include "ozl/sup_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::Script;
using pum_bench::Note;

// HCI opcodes carry the command group in the top 6 bits: 0x080B is group 2, command 0x0B.
constexpr uint16_t kSwitchRole = 0x080B;
constexpr uint16_t kRolesRoleDiscovery = 0x0809;
constexpr uint8_t kNotAllowed = 0x21;
constexpr uint8_t kSwitchFailed = 0x35;
// Byte 3 of 0: a peer the Marvell controller must be master of.
const uint8_t kRolesPeer[6] = {0x01, 0x22, 0x33, 0x00, 0x55, 0x66};

class Roles : public pum_bench::StartedStack
{
  protected:
    // With the fake's own manufacturer, or the Marvell personality.
    void start(bool marvell, uint8_t featureByte0)
    {
        // The personality and the scripted answers go in before StartedStack::SetUp(), so the
        // stack meets them from its first command on.
        if (marvell)
            azurn_testing::marvell_personality(fake_);
        fake_.script(kSwitchRole, Script::command_status(0));
        // Role discovery answers slave.
        fake_.script(kRolesRoleDiscovery, Script::complete({0x21, 0x00, 0x01}));
        StartedStack::SetUp();
        user_ = linked_user(kRolesPeer, 0x0021, 1);
        // The features are written directly into the user under the stack's mutex, so a case
        // chooses them whatever the fake reported at link time.
        sup_k7mutex_lock();
        BLM_USER_GetRamUser(user_)->lmpFeatures[0] = featureByte0;
        sup_k7mutex_unlock();
    }
    // Emptied so that gtest does not start the stack by itself; a case first scripts its own
    // answers and then calls start().
    void SetUp() override {}
    BltUser &user() { return *BLM_USER_GetRamUser(user_); }
    // Injects a Role Change with that status (the local side stays slave).
    void role_change(uint8_t status)
    {
        // Sized once and filled in place: GCC 12 at -O2 wrongly reports an out-of-bounds copy
        // in vector::insert after a vector built from a list.
        Bytes p(8);
        // Role Change parameters are 8 bytes: status, six address bytes, then the new role, where
        // 1 is slave.
        p[0] = status;
        std::copy(kRolesPeer, kRolesPeer + 6, p.begin() + 1);
        p[7] = 0x01;
        fake_.inject_event(0x12, p);
    }
    static bool logged_eventually(const char *text)
    {
        return testing_board::eventually(
            [text] { return testing_drivers::logged_containing("BT_USERMNGT", text); }, 10000);
    }
    // The armed delayed switch, fired now instead of after its delay.
    void fire_delayed_switch()
    {
        // The timer is removed first, so the callback runs once here and not a second time when
        // the delay ends. It is called with the stack's mutex held.
        sup_clear_timers_by_callback(BLT_PUM_DelayedRS_cb, user_);
        sup_k7mutex_lock();
        BLT_PUM_DelayedRS_cb(SUP_MSG_TIMER_ONESHOT, user_);
        sup_k7mutex_unlock();
    }
    size_t switches() const { return fake_.commands(kSwitchRole).size(); }
    // The Switch Role commands the fake received, once there are n (more would show later).
    bool switches_reach(size_t n) const
    {
        // Waits for at least n but accepts exactly n, so a surplus command already received fails
        // the check instead of passing as enough.
        return testing_board::eventually([this, n] { return switches() >= n; }, 10000) &&
               switches() == n;
    }
    uint16_t user_ = BLM_USER_INVALID_HANDLE;
};

TEST_F(Roles, APeerWithoutTheFeatureIsNeverAsked)
{
    // Feature byte 0 without bit 5 (0x20) means the peer does not support role switch, so even
    // setting 4 must leave both roleSwitch elements at 0.
    start(false, 0x00);
    AZURN_CFG_BT_Set_AutoRoleSwitch(4);
    role_change(0);
    ASSERT_TRUE(heard_more(MBPUM_EVT_ROLE_SLAVE, 0));
    EXPECT_EQ(notes().back(), (Note{MBPUM_EVT_ROLE_SLAVE, user_}));
    EXPECT_TRUE(logged_eventually("Check Check Check"));
    settled();
    EXPECT_EQ(user().roleSwitch[1], 0) << "no switch armed";
    EXPECT_EQ(user().roleSwitch[0], 0);
    EXPECT_EQ(switches(), 0u);
}

TEST_F(Roles, NotAllowedStopsFurtherTries)
{
    start(false, 0x20);
    AZURN_CFG_BT_Set_AutoRoleSwitch(4);
    role_change(kNotAllowed);
    // Status 0x21 takes the attempt count straight to its limit of 3 without a switch having been
    // sent. The count is polled under the mutex because the event is handled on another thread.
    ASSERT_TRUE(testing_board::eventually(
        [this] {
            sup_k7mutex_lock();
            const bool limit = user().roleSwitch[0] == 3;
            sup_k7mutex_unlock();
            return limit;
        },
        10000));
    // Cleared so that the line awaited below can only come from the second Role Change, not from
    // the refused one.
    azurn_testing::log_clear();
    role_change(0);
    ASSERT_TRUE(heard_more(MBPUM_EVT_ROLE_SLAVE, 0));
    EXPECT_TRUE(logged_eventually("Check Check Check"));
    settled();
    EXPECT_EQ(user().roleSwitch[1], 0);
    EXPECT_EQ(switches(), 0u);
}

TEST_F(Roles, ADiscoveredSlaveRoleSwitchesBySetting)
{
    start(false, 0x20);
    // The peer's features make the user manager discover the role.
    const auto discover = [this] {
        // Clearing the log and taking the count first ties what follows to this round:
        // heard_more() needs a notification beyond those of the earlier discovery.
        azurn_testing::log_clear();
        const size_t before = count(MBPUM_EVT_ROLE_SLAVE);
        // Remote features for handle 0x0021, low byte first after the status; 0x20 in the first
        // feature byte is the role switch bit.
        fake_.inject_event(0x0B, {0x00, 0x21, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0});
        ASSERT_TRUE(heard_more(MBPUM_EVT_ROLE_SLAVE, before));
        settled();
    };
    AZURN_CFG_BT_Set_AutoRoleSwitch(0);
    discover();
    EXPECT_EQ(user().roleSwitch[1], 0) << "nothing with setting 0";
    // The same discovery now arms a switch: with setting 3 the delay is 5000 ms, and nothing is
    // sent until the callback runs.
    AZURN_CFG_BT_Set_AutoRoleSwitch(3);
    discover();
    EXPECT_TRUE(logged_eventually("Trying RoleSwitch with user 0 in 5000 ms"));
    EXPECT_EQ(user().roleSwitch[1], 1);
    EXPECT_EQ(switches(), 0u) << "not before the delay";
    fire_delayed_switch();
    ASSERT_TRUE(switches_reach(1));
    EXPECT_EQ(fake_.commands(kSwitchRole)[0].params,
              (Bytes{0x01, 0x22, 0x33, 0x00, 0x55, 0x66, 0x00}))
        << "the local side as master";
}

TEST_F(Roles, AMarvellControllerWithARefusingPeerStopsAfterThreeAttempts)
{
    start(true, 0x20);
    // Each failure report arms a retry after 100 ms, and firing it sends one more command, so the
    // total equals the attempt number: 1, 2, 3.
    for (size_t attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        azurn_testing::log_clear();
        role_change(kSwitchFailed);
        ASSERT_TRUE(logged_eventually("in 100 ms"));
        fire_delayed_switch();
        EXPECT_TRUE(switches_reach(attempt));
    }
    azurn_testing::log_clear();
    // The fourth failure finds the count at 3, so the review is logged but arms nothing and the
    // total stays at 3 commands.
    role_change(kSwitchFailed);
    EXPECT_TRUE(logged_eventually("Check Check Check"));
    settled();
    EXPECT_EQ(user().roleSwitch[1], 0) << "no further try armed";
    EXPECT_EQ(user().roleSwitch[0], 3);
    EXPECT_EQ(switches(), 3u);
}

TEST_F(Roles, ASwitchAskedOnASniffingLinkWaitsForActiveModeAndAnotherResultCancelsIt)
{
    fake_.script(pum_bench::hci::kExitSniff, Script::command_status(0));
    start(false, 0x20);
    const auto sniff = [this] {
        const size_t before = count(MBT_MODE_CMODE_SNIFF);
        // Mode Change: status 0, handle 0x0021, mode 2 (sniff), interval 0x0020. Both 16-bit
        // values are sent low byte first.
        fake_.inject_event(0x14, {0x00, 0x21, 0x00, 0x02, 0x20, 0x00});
        ASSERT_TRUE(heard_more(MBT_MODE_CMODE_SNIFF, before));
    };
    sniff();
    locked([this] {
        BLT_PUM_SetRemoteRoleSlave(user_);
        return 0;
    });
    // The request first takes the link out of sniff mode. The fake only acknowledges that command,
    // so the switch stays pending until the case injects a mode change.
    ASSERT_TRUE(commands_reach(pum_bench::hci::kExitSniff, 1));
    EXPECT_EQ(switches(), 0u) << "not while sniffing";
    EXPECT_EQ(user().roleSwitch[1], 1);
    fake_.inject_event(0x14, {0x00, 0x21, 0x00, 0x00, 0x00, 0x00}); // active
    ASSERT_TRUE(switches_reach(1));
    EXPECT_EQ(fake_.commands(kSwitchRole)[0].params,
              (Bytes{0x01, 0x22, 0x33, 0x00, 0x55, 0x66, 0x00}));
    // The switch fails; the next request meets a mode change that fails.
    role_change(kSwitchFailed);
    // Waits until the failure has cleared the pending mark; otherwise the second request could
    // overlap with the first.
    ASSERT_TRUE(testing_board::eventually(
        [this] { return locked([this] { return user().roleSwitch[1] == 0; }); }, 10000));
    sniff();
    locked([this] {
        BLT_PUM_SetRemoteRoleSlave(user_);
        return 0;
    });
    ASSERT_TRUE(commands_reach(pum_bench::hci::kExitSniff, 2));
    // A nonzero status (0x0C) means that the mode did not change, so the pending switch is
    // dropped, not sent.
    fake_.inject_event(0x14, {0x0C, 0x21, 0x00, 0x02, 0x20, 0x00}); // refused
    ASSERT_TRUE(testing_board::eventually(
        [this] { return locked([this] { return user().roleSwitch[1] == 0; }); }, 10000));
    settled();
    EXPECT_EQ(switches(), 1u) << "cancelled";
}

TEST_F(Roles, ThePeerIsMadeMasterOnlyOfTheOnlyLink)
{
    start(false, 0x20);
    // The local side is slave: nothing to do.
    locked([this] {
        BLT_PUM_SetRemoteRoleMaster(user_);
        return 0;
    });
    EXPECT_TRUE(logged_eventually("BLT_PUM_SetRemoteRoleMaster: cannot set Remote as master: 0"));
    locked([] {
        // The link's role is changed in place under the HCI lock, without a Role Change event, so
        // the next call finds the local side as master and no review has run.
        BtH_Lock();
        BtH_Find_Link(kRolesPeer, BTH_LINK_ACL)->role = BTH_ROLE_MASTER;
        BtH_Unlock();
        return 0;
    });
    locked([this] {
        BLT_PUM_SetRemoteRoleMaster(user_);
        return 0;
    });
    ASSERT_TRUE(switches_reach(1));
    EXPECT_EQ(fake_.commands(kSwitchRole)[0].params,
              (Bytes{0x01, 0x22, 0x33, 0x00, 0x55, 0x66, 0x01}))
        << "the local side as slave";
    EXPECT_EQ(user().roleSwitch[0], 1);
    // A second link: no more.
    const uint8_t other[6] = {0x02, 0x22, 0x33, 0x44, 0x55, 0x66};
    // The first link's role has not been updated since the switch, so the local side still counts
    // as its master; the added link is what makes the third call send nothing.
    linked_user(other, 0x0022);
    locked([this] {
        BLT_PUM_SetRemoteRoleMaster(user_);
        return 0;
    });
    settled();
    EXPECT_EQ(switches(), 1u);
}

TEST_F(Roles, TwoStuckLinksGiveOneSituationProblemPerReview)
{
    start(false, 0x20);
    AZURN_CFG_BT_Set_AutoRoleSwitch(4);
    const uint8_t other[6] = {0x02, 0x22, 0x33, 0x44, 0x55, 0x66};
    const uint16_t second = linked_user(other, 0x0022, 1);
    locked([second, this] {
        // Both users start at the attempt limit although their peers support switching, so a
        // review has no link left on which to try.
        for (uint16_t h : {user_, second}) {
            BltUser *u = BLM_USER_GetRamUser(h);
            u->lmpFeatures[0] = 0x20;
            u->roleSwitch[0] = 3;
        }
        return 0;
    });
    for (size_t review = 1; review <= 2; ++review) {
        SCOPED_TRACE(review);
        role_change(kSwitchFailed);
        ASSERT_TRUE(heard_more(MBPUM_EVT_ROLE_SITUATION_PROBLEM, review - 1));
        settled();
        // Exactly one more per review: two notifications for the two links would give 2 in the
        // first round and fail.
        EXPECT_EQ(count(MBPUM_EVT_ROLE_SITUATION_PROBLEM), review);
    }
    EXPECT_EQ(switches(), 0u);
}

} // namespace
