// Acceptance of incoming services and the release of idle links on timer.
#include "discovery_bench.h"

namespace discovery_bench
{
namespace
{

// Longer than the longest wait the release decision arms (30 s).
constexpr int64_t kLongAfterMs = 120000;

constexpr uint32_t key(uint32_t serviceClass)
{
    return serviceClass | uint32_t{Discovery::kUser} << 16;
}

TEST_F(Discovery, ABnepChannelOfAUserWhoseServicesAreKnownIsAcceptedAtOnce)
{
    user_->partialDone[20] = 1;
    user_->partialDone[10] = 1;
    BLT_PUM_AcceptServiceMngr(10, kUser, 4);
    EXPECT_TRUE(called("BtL_AckIncomingConn 4 1"));
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(cBLTPUMAcceptServiceLowLayerParam[kUser][10], 255) << "answered and forgotten";
}

TEST_F(Discovery, AServiceOfAUserBeingStoppedIsRejectedWithItsKey)
{
    user_->state = 7;
    BLT_PUM_AcceptServiceMngr(12, kUser, 3);
    EXPECT_TRUE(called("BtR_AckIncomingConn 3 0"));
    EXPECT_TRUE(notified(MBPUM_EVT_USER_SERVICE_REJECT, key(12)));
    EXPECT_TRUE(requests().empty()) << "no new discovery for a user being stopped";
}

TEST_F(Discovery, AClassWithoutLayerIsUnknownAndAGoneLinkRejected)
{
    BLT_PUM_AcceptServiceTimeOut(SUP_MSG_END, key(2));
    EXPECT_TRUE(notified(MBPUM_EVT_USER_SERVICE_UNK, key(2)));
    edge().linked = 0;
    BLT_PUM_AcceptServiceTimeOut(SUP_MSG_END, key(23));
    EXPECT_TRUE(notified(MBPUM_EVT_USER_SERVICE_REJECT, key(23)));
    EXPECT_FALSE(called("BtL_AckIncomingConn 255 1"));
    BLT_PUM_AcceptServiceMngr(40, kUser, 1);
    EXPECT_TRUE(
        azurn_testing::logged("BT_USERMNGT", "BLT_PUM_AcceptServiceMngr: no associated user"));
}

TEST_F(Discovery, AFailedSdpChannelAcceptsTheWaitingConnection)
{
    BLT_PUM_AcceptServiceMngr(23, kUser, 5);
    ASSERT_EQ(asked(), (Request{0x1200, 0x0200})) << "the device id is asked first";
    EXPECT_FALSE(called("BtL_AckIncomingConn 5 1"));
    answer(MSDEVT_SOPEN_ERROR);
    EXPECT_EQ(user_->sdpStatus, 3u);
    EXPECT_TRUE(called("BtL_AckIncomingConn 5 1"));
    EXPECT_EQ(BLTSDPUserQueue.count, 0u);
}

TEST_F(Discovery, AConnectionWaitingBehindAGlobalDiscoveryIsAnsweredWhenItEnds)
{
    BLM_USER_StartSDP(kUser, 0, 255);
    ASSERT_EQ(BLT_PUM_AddSDPUser(kUser, 10, 4), 1u);
    miss_until(21);
    EXPECT_FALSE(called("BtL_AckIncomingConn 4 1"));
    answer(MSDEVT_SSAR_NOTFOUND);
    EXPECT_EQ(user_->sdpStatus, 5u);
    EXPECT_TRUE(called("BtL_AckIncomingConn 4 1"));
    EXPECT_EQ(BLTSDPUserQueue.count, 0u);
}

TEST_F(Discovery, TheReleaseDecision)
{
    const struct Case {
        const char *name;
        uint32_t linked, pending, initiator, pairing, tasks, enabled;
        std::vector<std::string> calls;
        uint64_t rearm;
    } cases[] = {
        {"idle established link", 1, 0, 0, 0, 0, 1, {"BtK_CM_BBDisconnReq 2"}, 0},
        {"pairing", 1, 0, 0, 2, 0, 1, {}, 30000},
        {"disabled", 1, 0, 0, 0, 0, 0, {}, 0},
        {"a task runs", 1, 0, 0, 0, 1, 1, {}, 0},
        {"no link", 0, 0, 0, 0, 0, 1, {}, 0},
        // HCI has no established link to the device while its link is being set up.
        {"outgoing being set up",
         0,
         1,
         1,
         0,
         0,
         1,
         {"BtH_LP_ConnectReqCancel 0xa2", "BtH_ACLTries 0x1000002 0xa2"},
         0},
        {"incoming being set up", 0, 1, 0, 0, 0, 1, {}, 10000},
    };
    debug_log();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        edge().linked = c.linked;
        edge().pending = c.pending;
        edge().initiator = c.initiator;
        user_->pairingState = static_cast<uint8_t>(c.pairing);
        user_->tasksActive = c.tasks != 0 ? uint64_t{1} << 12 : 0;
        BLT_PUM_SetReleaseConnOnTimerEnabled(static_cast<uint8_t>(c.enabled));
        BtK_CM_ReleaseConn_OnTimer(SUP_MSG_TIMER_ONESHOT, kUser);
        EXPECT_EQ(edge().calls, c.calls);
        azurn_testing::log_clear();
        if (c.rearm != 0) {
            // The reason to wait gone (the link set up, the pairing over), the decision taken
            // again for the user releases its link.
            edge().linked = 1;
            edge().pending = 0;
            user_->pairingState = 0;
            EXPECT_TRUE(ends_after(c.rearm, [] { return release_decisions() != 0; }));
            EXPECT_EQ(calls(), std::vector<std::string>{"BtK_CM_BBDisconnReq 2"});
            EXPECT_TRUE(holds_at(kLongAfterMs, [] { return release_decisions() == 1; }))
                << "one timer";
        } else {
            EXPECT_TRUE(holds_at(kLongAfterMs, [] { return release_decisions() == 0; }))
                << "no timer";
        }
    }
    BLT_PUM_SetReleaseConnOnTimerEnabled(1);
}

TEST_F(Discovery, ArmingAgainReplacesTheUsersReleaseTimer)
{
    debug_log();
    BLT_PUM_SetReleaseConnOnTimer(kUser, 5000);
    BLT_PUM_SetReleaseConnOnTimer(kUser, 1000);
    EXPECT_TRUE(ends_after(1000, [] { return release_decisions() != 0; }));
    EXPECT_TRUE(holds_at(kLongAfterMs, [] { return release_decisions() == 1; }))
        << "the first timer replaced";
    azurn_testing::log_clear();
    BLT_PUM_SetReleaseConnOnTimer(kUser, 1000);
    BLT_PUM_ClearReleaseConnOnTimer(kUser);
    EXPECT_TRUE(holds_at(2 * kLongAfterMs, [] { return release_decisions() == 0; }));
}

} // namespace
} // namespace discovery_bench
