// Acceptance of incoming services and the release of idle links on timer.
#include "bt_rfcomm_int.h"
#include "discovery_bench.h"

#include <cstring>

namespace discovery_bench
{
namespace
{

// Longer than the longest wait the release decision arms (30 s).
constexpr int64_t kLongAfterMs = 120000;

// Whether HCI keeps a page time-out retry for the address.
bool retry_kept(const uint8_t *address)
{
    // The table is read under the K7 lock. Free slots are skipped so that an address left in one
    // does not count as a retry.
    return azurn_testing::k7_locked([address] {
        for (const BtH_ACLTriesEntry &e : BtHACLTriesTab)
            if (e.count != BTH_ACL_TRIES_FREE && memcmp(e.address, address, 6) == 0)
                return true;
        return false;
    });
}

// Puts the service class in the low 16 bits and the user above them: class 12 of a user 2 would
// give 0x0002000C.
constexpr uint32_t key(uint32_t serviceClass)
{
    return serviceClass | uint32_t{Discovery::kUser} << 16;
}

TEST_F(Discovery, ABnepChannelOfAUserWhoseServicesAreKnownIsAcceptedAtOnce)
{
    // With both the device id service (20) and the requested service (10) marked done, the answer
    // needs no SDP request.
    user_->partialDone[20] = 1;
    user_->partialDone[10] = 1;
    const uint8_t channel = incoming_channel(0x000F);
    // The channel is first held as pending; success may follow only after the accept call below.
    ASSERT_EQ(connect_responses(), std::vector<uint16_t>{BTL_CONN_PENDING});
    azurn_testing::k7_locked([channel] { BLT_PUM_AcceptServiceMngr(10, kUser, channel); });
    EXPECT_EQ(connect_responses(), (std::vector<uint16_t>{BTL_CONN_PENDING, BTL_CONN_SUCCESS}));
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(cBLTPUMAcceptServiceLowLayerParam[kUser][10], 255) << "answered and forgotten";
}

TEST_F(Discovery, AServiceOfAUserBeingStoppedIsRejectedWithItsKey)
{
    // State 7 is what makes the user count as being stopped in this test.
    user_->state = 7;
    // RFCOMM's DLC 3 waits for the user manager's answer on an idle session.
    BtRDLCI[3].dlci = 6;
    // The DLC is filled in by hand, so the refusal can be seen from its dlci returning to 0.
    BtRDLCI[3].session = 0;
    BLT_PUM_AcceptServiceMngr(12, kUser, 3);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_RFCOMM", "Service not connectable DM"));
    EXPECT_EQ(BtRDLCI[3].dlci, 0) << "RFCOMM refused and freed the DLC";
    EXPECT_TRUE(notified(MBPUM_EVT_USER_SERVICE_REJECT, key(12)));
    EXPECT_TRUE(requests().empty()) << "no new discovery for a user being stopped";
}

TEST_F(Discovery, AClassWithoutLayerIsUnknownAndAGoneLinkRejected)
{
    // Class 2 is reported as unknown while the link exists; class 23 is tried after the link is
    // gone and must be rejected instead.
    BLT_PUM_AcceptServiceTimeOut(SUP_MSG_END, key(2));
    EXPECT_TRUE(notified(MBPUM_EVT_USER_SERVICE_UNK, key(2)));
    set_link(Link::none);
    BLT_PUM_AcceptServiceTimeOut(SUP_MSG_END, key(23));
    EXPECT_TRUE(notified(MBPUM_EVT_USER_SERVICE_REJECT, key(23)));
    EXPECT_FALSE(testing_drivers::logged_containing("BT_LOG", "Condition (idx < 8) is FALSE"))
        << "no channel acknowledged";
    BLT_PUM_AcceptServiceMngr(40, kUser, 1);
    EXPECT_TRUE(
        azurn_testing::logged("BT_USERMNGT", "BLT_PUM_AcceptServiceMngr: no associated user"));
}

// A discovery that cannot even open its channel must not cost the user the incoming connection: it
// is accepted, and the queue entry is gone.
TEST_F(Discovery, AFailedSdpChannelAcceptsTheWaitingConnection)
{
    const uint8_t channel = incoming_channel(0x0011);
    azurn_testing::k7_locked([channel] { BLT_PUM_AcceptServiceMngr(23, kUser, channel); });
    // 0x1200 with attribute 0x0200 is row 0 of cBLTPUMProfileList.
    ASSERT_EQ(asked(), (Request{0x1200, 0x0200})) << "the device id is asked first";
    EXPECT_EQ(connect_responses(), std::vector<uint16_t>{BTL_CONN_PENDING});
    azurn_testing::k7_locked([] { answer(MSDEVT_SOPEN_ERROR); });
    EXPECT_EQ(user_->sdpStatus, 3u);
    EXPECT_EQ(connect_responses(), (std::vector<uint16_t>{BTL_CONN_PENDING, BTL_CONN_SUCCESS}));
    EXPECT_EQ(BLTSDPUserQueue.count, 0u);
}

TEST_F(Discovery, AConnectionWaitingBehindAGlobalDiscoveryIsAnsweredWhenItEnds)
{
    const uint8_t channel = incoming_channel(0x000F);
    BLM_USER_StartSDP(kUser, 0, 255);
    // Queued behind the global discovery with the channel as param, which is how the waiting
    // connection is found again when discovery ends.
    ASSERT_EQ(BLT_PUM_AddSDPUser(kUser, 10, channel), 1u);
    // 21 is BLT_PROFILELIST_SIZE, the index that marks every step as scanned. The connection must
    // still be pending there; the not-found answer sent next is what ends the discovery.
    miss_until(21);
    EXPECT_EQ(connect_responses(), std::vector<uint16_t>{BTL_CONN_PENDING});
    azurn_testing::k7_locked([] { answer(MSDEVT_SSAR_NOTFOUND); });
    EXPECT_EQ(user_->sdpStatus, 5u);
    EXPECT_EQ(connect_responses(), (std::vector<uint16_t>{BTL_CONN_PENDING, BTL_CONN_SUCCESS}));
    EXPECT_EQ(BLTSDPUserQueue.count, 0u);
}

// Each row sets up a link and user state, takes one release decision and checks the HCI commands
// it sends. A rearm of 0 means that no further decision may follow; any other value is the wait in
// ms until the next one.
TEST_F(Discovery, TheReleaseDecision)
{
    const struct Case {
        const char *name;
        Link link;
        uint32_t pairing, tasks, enabled;
        std::vector<std::string> commands;
        uint64_t rearm;
    } cases[] = {
        {"idle established link", Link::established, 0, 0, 1, {"Disconnect 0x0042 0x13"}, 0},
        {"pairing", Link::established, 2, 0, 1, {}, 30000},
        {"disabled", Link::established, 0, 0, 0, {}, 0},
        {"a task runs", Link::established, 0, 1, 1, {}, 0},
        {"no link", Link::none, 0, 0, 1, {}, 0},
        // HCI has no established link to the device while its link is being set up; the
        // page time-out it met before left a retry, which the cancel drops with it.
        {"outgoing being set up", Link::outgoing, 0, 0, 1, {"Create Connection Cancel 0xa2"}, 0},
        {"incoming being set up", Link::incoming, 0, 0, 1, {}, 10000},
    };
    debug_log();
    // A page time-out is retried.
    const uint8_t retries = BtH_GetMaxACLRetries();
    // One retry has to be allowed for the outgoing case to leave an entry in the HCI table. The
    // setting outlives a case, so the old value is put back after the loop.
    BtH_SetMaxACLRetries(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Run again for each row so that the state left by one case does not reach the next.
        SetUp();
        set_link(c.link);
        const uint8_t *address = BLM_USER_Get_BDAddr(kUser);
        const bool retry = c.link == Link::outgoing;
        if (retry) {
            ASSERT_EQ(BtH_ACLTries(MBT_ACL_CONN_ERROR_NOTFOUND, address), 1u);
            ASSERT_TRUE(retry_kept(address));
        }
        user_->pairingState = static_cast<uint8_t>(c.pairing);
        // Task 12 stands for any running task, as a single active bit is enough to hold the link.
        user_->tasksActive = c.tasks != 0 ? uint64_t{1} << 12 : 0;
        BLT_PUM_SetReleaseConnOnTimerEnabled(static_cast<uint8_t>(c.enabled));
        azurn_testing::k7_locked([] { BtK_CM_ReleaseConn_OnTimer(SUP_MSG_TIMER_ONESHOT, kUser); });
        EXPECT_EQ(link_commands(c.commands.size()), c.commands);
        EXPECT_FALSE(retry_kept(address));
        // Clears away the decision just taken, so the counts below cover only those made by a
        // timer.
        azurn_testing::log_clear();
        if (c.rearm != 0) {
            // The reason to wait gone (the link set up, the pairing over), the decision taken
            // again for the user releases its link.
            set_link(Link::established);
            user_->pairingState = 0;
            // The new decision must come after the row's own wait, 30000 ms for pairing and 10000
            // ms for an incoming link, and then disconnects.
            EXPECT_TRUE(ends_after(c.rearm, [] { return release_decisions() != 0; }));
            EXPECT_EQ(link_commands(1), std::vector<std::string>{"Disconnect 0x0042 0x13"});
            EXPECT_TRUE(holds_at(kLongAfterMs, [] { return release_decisions() == 1; }))
                << "one timer";
        } else {
            // Watched for 120 s, well past the longest wait of 30 s, so a timer armed by mistake
            // would show up.
            EXPECT_TRUE(holds_at(kLongAfterMs, [] { return release_decisions() == 0; }))
                << "no timer";
        }
    }
    BtH_SetMaxACLRetries(retries);
    // The enable flag was changed by the cases and is set back to 1 for the tests that follow.
    BLT_PUM_SetReleaseConnOnTimerEnabled(1);
}

// The shorter second wait must fire alone: a surviving 5000 ms timer would raise the count to 2
// within the 120 s watched.
TEST_F(Discovery, ArmingAgainReplacesTheUsersReleaseTimer)
{
    debug_log();
    BLT_PUM_SetReleaseConnOnTimer(kUser, 5000);
    BLT_PUM_SetReleaseConnOnTimer(kUser, 1000);
    EXPECT_TRUE(ends_after(1000, [] { return release_decisions() != 0; }));
    EXPECT_TRUE(holds_at(kLongAfterMs, [] { return release_decisions() == 1; }))
        << "the first timer replaced";
    // The second half starts from a count of zero and checks that clearing an armed timer leaves
    // no decision at all.
    azurn_testing::log_clear();
    BLT_PUM_SetReleaseConnOnTimer(kUser, 1000);
    BLT_PUM_ClearReleaseConnOnTimer(kUser);
    EXPECT_TRUE(holds_at(2 * kLongAfterMs, [] { return release_decisions() == 0; }));
}

} // namespace
} // namespace discovery_bench
