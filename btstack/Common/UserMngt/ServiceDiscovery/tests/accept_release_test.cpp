// Acceptance of incoming services and the release of idle links on timer.
#include "discovery_bench.h"

namespace discovery_bench
{
namespace
{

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
    EXPECT_TRUE(edge().requests.empty());
    EXPECT_EQ(cBLTPUMAcceptServiceLowLayerParam[kUser][10], 255) << "answered and forgotten";
}

TEST_F(Discovery, AServiceOfAUserBeingStoppedIsRejectedWithItsKey)
{
    user_->state = 7;
    BLT_PUM_AcceptServiceMngr(12, kUser, 3);
    EXPECT_TRUE(called("BtR_AckIncomingConn 3 0"));
    EXPECT_TRUE(notified(MBPUM_EVT_USER_SERVICE_REJECT, key(12)));
    EXPECT_TRUE(edge().requests.empty()) << "no new discovery for a user being stopped";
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
    ASSERT_FALSE(edge().requests.empty()) << "the device id is asked first";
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
        {"outgoing being set up",
         1,
         1,
         1,
         0,
         0,
         1,
         {"BtH_LP_ConnectReqCancel 0xa2", "BtH_ACLTries 0x1000002 0xa2"},
         0},
        {"incoming being set up", 1, 1, 0, 0, 0, 1, {}, 10000},
    };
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
        if (c.rearm != 0) {
            ASSERT_EQ(edge().timers.size(), 1u);
            EXPECT_EQ(edge().timers[0].callback, BtK_CM_ReleaseConn_OnTimer);
            EXPECT_EQ(edge().timers[0].delay, c.rearm);
            EXPECT_EQ(edge().timers[0].param, kUser);
        } else {
            EXPECT_TRUE(edge().timers.empty());
        }
    }
    BLT_PUM_SetReleaseConnOnTimerEnabled(1);
}

TEST_F(Discovery, ArmingAgainReplacesTheUsersReleaseTimer)
{
    BLT_PUM_SetReleaseConnOnTimer(kUser, 5000);
    BLT_PUM_SetReleaseConnOnTimer(kUser, 1000);
    ASSERT_EQ(edge().timers.size(), 1u);
    EXPECT_EQ(edge().timers[0].delay, 1000u);
    BLT_PUM_ClearReleaseConnOnTimer(kUser);
    EXPECT_TRUE(edge().timers.empty());
}

} // namespace
} // namespace discovery_bench
