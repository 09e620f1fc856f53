// The discovery queue and state machine: the steps a global or partial discovery sends, the
// retries, what the results make of the user, and the end of a discovery cut short.
#include "discovery_bench.h"

#include "blm_user.h"
#include "blt_pum_task_stops.h"
#include "recorded_calls.h"
#include "scoped_record.h"

namespace discovery_bench
{
namespace
{

// Each length counts the bytes after it: 6 for the UUID and version, 8 with that pair's header,
// and 13 with the attribute id and the outer list's header. The 15 bytes form one attribute list,
// which peer_answers wraps as 35 0F.
Bytes profile_descriptor(uint16_t profile, uint16_t version)
{
    // {0x0009, {{profile UUID, version}}}
    return {0x35,
            0x0D,
            0x09,
            0x00,
            0x09,
            0x35,
            0x08,
            0x35,
            0x06,
            0x19,
            static_cast<uint8_t>(profile >> 8),
            static_cast<uint8_t>(profile),
            0x09,
            static_cast<uint8_t>(version >> 8),
            static_cast<uint8_t>(version)};
}

TEST_F(Discovery, AGlobalDiscoveryWalksEveryStepInOrder)
{
    EXPECT_EQ(BLM_USER_StartSDP(kUser, 0, 255), 1u);
    // Twenty answers bring out 21 requests and leave the last one open, so the discovery is still
    // running when the list is compared.
    miss_until(21);
    // The 128-bit UUIDs are all recorded as 0x0080, so the two equal {0x0080, 0x0000} entries
    // cannot be told apart here; their places in the order are what is checked.
    const std::vector<Request> expected = {
        {0x1200, 0x0200}, {0x1200, 0x0201}, {0x1200, 0x0202}, {0x1200, 0x0203}, {0x1200, 0x0204},
        {0x1200, 0x0205}, {0x0080, 0xFFFF}, {0x1101, 0xFFFF}, {0x110C, 0x0009}, {0x111F, 0x0009},
        {0x111F, 0x0311}, {0x1112, 0xFFFF}, {0x111E, 0x0009}, {0x1103, 0x0009}, {0x1105, 0x0303},
        {0x0080, 0x0000}, {0x112F, 0x0009}, {0x112F, 0x0314}, {0x1104, 0x0009}, {0x0080, 0x0000},
        {0x1801, 0x0004}};
    EXPECT_EQ(requests(), expected);
    // Answering the last request ends the discovery, and the final states, the notification and
    // the empty queue follow from it.
    answer(MSDEVT_SSAR_NOTFOUND);
    EXPECT_EQ(user_->sdpStatus, 5u);
    EXPECT_EQ(user_->status, 2u);
    EXPECT_EQ(user_->partialDone[26], 1);
    EXPECT_TRUE(notified(MBPUM_EVT_USER_SDP_DONE, kUser));
    EXPECT_FALSE(BLTSDPUserRunning);
    EXPECT_EQ(BLTSDPUserQueue.count, 0u);
}

TEST_F(Discovery, APartialDiscoveryRunsTheStepsOfItsTaskOnly)
{
    EXPECT_EQ(BLM_USER_StartSDP(kUser, 1, 7), 1u);
    // Two answers bring out the three requests of this task. The third is a service search, and
    // the answer to it below completes the task.
    miss_until(3);
    EXPECT_EQ(requests(),
              (std::vector<Request>{{0x111F, 0x0009}, {0x111F, 0x0311}, {0x1112, 0xFFFF}}));
    answer(MSDEVT_SSR_NOTFOUND);
    EXPECT_EQ(user_->partialDone[1], 1);
    // Stops the case before the fourth request is read if it was never sent.
    ASSERT_EQ(requests().size(), 4u);
    EXPECT_EQ(requests()[3], (Request{0x1200, 0x0200}))
        << "the waiting connection asks for the device id";
}

TEST_F(Discovery, AServiceNoStepHasEndsAtOnce)
{
    // The service is marked done without any answer from the peer. The loop accepts an empty list
    // too: device id requests may follow, but no others.
    EXPECT_EQ(BLM_USER_StartSDP(kUser, 5, 3), 1u);
    EXPECT_EQ(user_->partialDone[5], 1);
    for (const Request &r : requests())
        EXPECT_EQ(r.uuid, 0x1200) << "only the device id the waiting connection asks for";
}

TEST_F(Discovery, ADoneServiceIsOnlyQueuedWhileAGlobalOneIsAsked)
{
    // With the done mark set and no global discovery asked for, the call returns 0 and leaves the
    // queue empty.
    user_->partialDone[9] = 1;
    EXPECT_EQ(BLM_USER_StartSDP(kUser, 9, 1), 0u);
    EXPECT_EQ(BLTSDPUserQueue.count, 0u);
    // The state of a global discovery being asked for. The done mark then no longer settles the
    // request, and it joins the entry already waiting, which makes 2.
    user_->sdpStatus = 1;
    ASSERT_EQ(BLT_PUM_AddSDPUser(5, 0, 255), 1u); // another discovery waits before it
    EXPECT_EQ(BLM_USER_StartSDP(kUser, 9, 1), 1u);
    EXPECT_EQ(BLTSDPUserQueue.count, 2u);
}

TEST_F(Discovery, AServiceAboveThirtyIsRefused)
{
    // 31 is the first value above the limit. The second call goes straight to the queue, showing
    // that it checks the range itself and not just through BLM_USER_StartSDP.
    EXPECT_EQ(BLM_USER_StartSDP(kUser, 31, 1), 0u);
    EXPECT_EQ(BLT_PUM_AddSDPUser(kUser, 200, 1), 0u);
    EXPECT_EQ(BLTSDPUserQueue.count, 0u);
    EXPECT_TRUE(requests().empty());
}

TEST_F(Discovery, TheQueueRetriesEverySevenSecondsWhileHciIsBusyOrTheUserPairs)
{
    const struct Case {
        const char *name;
        uint8_t busy; // what HCI is busy with
        uint8_t pairing;
        const char *log;
    } cases[] = {
        {"controller busy", BTH_BUSY_INQUIRY, 0, "BLT_PUM_SDPTimerCb - rescheduled"},
        {"user pairing", BTH_BUSY_IDLE, 2,
         "BLT_PUM_SDPTimerCb - rescheduled (User is in pairing process)"},
    };
    debug_log();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restarts the stack for each row, an hour further on in platform time, so neither the
        // queue nor a timer of the previous row can satisfy the checks.
        SetUp();
        ASSERT_EQ(BLT_PUM_AddSDPUser(kUser, 0, 255), 1u);
        BtH_SetBusyState(c.busy);
        user_->pairingState = c.pairing;
        // Calls the timer's callback by hand as if a one-shot had just expired. It finds the
        // obstacle, leaves the entry queued and arms the retry.
        BLT_PUM_SDPTimerCb(SUP_MSG_TIMER_ONESHOT, 0);
        EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", c.log));
        EXPECT_TRUE(requests().empty());
        BtH_SetBusyState(BTH_BUSY_IDLE);
        user_->pairingState = 0;
        // The obstacle is gone by now, so the message type is the one reason left for not serving
        // the queue.
        BLT_PUM_SDPTimerCb(SUP_MSG_TIMER_PERIODIC, 0);
        EXPECT_TRUE(requests().empty()) << "only the one-shot expiry serves";
        // The retry's own one-shot expiry serves the queue.
        EXPECT_TRUE(ends_after(7000, [] { return !requests().empty(); }));
        // The check at 6999 ms found nothing and the one at 7000 ms found a request; a count of 1
        // shows that the retry started the discovery once.
        EXPECT_EQ(azurn_testing::k7_locked([] { return requests().size(); }), 1u);
    }
}

TEST_F(Discovery, TheNineteenthRequestLacksAnEntry)
{
    // Every entry has its own service number, so none is turned away as a duplicate while the
    // queue fills.
    for (uint32_t i = 0; i < BLT_PUM_SDP_QUEUE_SIZE; ++i)
        ASSERT_EQ(BLT_PUM_AddSDPUser(kUser, 1 + i, i), 1u);
    // Service 30 is not in the queue yet, so it fails for want of room. Service 1 below is, and
    // with the queue just as full it is reported as a duplicate instead.
    EXPECT_EQ(BLT_PUM_AddSDPUser(kUser, 30, 0), 0u);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "AddSDPUser -  lack"));
    EXPECT_EQ(BLT_PUM_AddSDPUser(kUser, 1, 0), 0u);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "AddSDPUser - already in the queue 2"));
}

TEST_F(Discovery, HandsFreeVersionsGiveTheirMethods)
{
    const struct Case {
        uint16_t version;
        uint8_t method;
    } cases[] = {{0x0107, 26}, {0x0104, 4}, {0x0108, 27}, {0x0105, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // A fresh user for each row, so a method set by the row before cannot pass for this one's.
        SetUp();
        BLT_PUM_PROF_FOUND_TAB found = {};
        // The results are filled in by hand, without a discovery: entry 9 carries the version and
        // entry 10 the features. Version 0x0107, which is 1.7, must give method 26, and 0x0108
        // method 27.
        found.entry[0] = {9, c.version};
        found.entry[1] = {10, 0x1F};
        found.count = 2;
        BLT_PUM_User_SetTasks(user_, &found, cBLTPUMProfileList);
        EXPECT_EQ(BLM_USER_GetPhoneMethod(kUser), c.method);
        EXPECT_EQ(user_->phone.commands[0], 0x1F) << "the supported features";
        EXPECT_EQ(BLM_USER_IsSupportedTask(kUser, 1), 1u);
    }
}

TEST_F(Discovery, AvrcpOneFiveMarksVersionOneFour)
{
    BLM_USER_StartSDP(kUser, 22, 1);
    ASSERT_EQ(requests(), (std::vector<Request>{{0x110C, 0x0009}}));
    // The answer names profile 0x110E although the request was for service 0x110C: the profile
    // descriptor carries its own UUID, and the version is read from there.
    answer(MSDEVT_SSAR_OK, profile_descriptor(0x110E, 0x0105));
    // The mask covers two bits, so the check wants 0x80 set and also 0x400 clear.
    EXPECT_EQ(BLT_PUM_StreamingMethod(user_) & 0x480, 0x80u);
    EXPECT_EQ(BLM_USER_minAVRCPis104(kUser), 1u);
    EXPECT_EQ(user_->partialDone[22], 1);
}

TEST_F(Discovery, ThePeerClosingAfterStepTwelveDropsTheUsersQueue)
{
    BLM_USER_StartSDP(kUser, 0, 255);
    // The thirteenth request is the first one after the twelve steps of the case's name; it is
    // left open, so the peer closes in the middle of a step.
    miss_until(13);
    ASSERT_EQ(requests().back(), (Request{0x111E, 0x0009}));
    // A second entry for the same user, so that the empty queue below proves waiting requests are
    // dropped along with the running one.
    ASSERT_EQ(BLT_PUM_AddSDPUser(kUser, 9, 4), 1u);
    answer(MSDEVT_SCLOSE_IND);
    // A discovery cut short ends in status 4, where the complete one above ends in 5.
    EXPECT_EQ(user_->sdpStatus, 4u);
    EXPECT_EQ(user_->disconnState, 2);
    EXPECT_EQ(BLTSDPUserQueue.count, 0u);
    EXPECT_FALSE(BLTSDPUserRunning);
    // The user's SDP channel is closed, which the peer did already.
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "BtS_API_Disconnect: idx not found"));
}

TEST_F(Discovery, StoppingTasksNamesEachAndTellsWhetherToWait)
{
    debug_log();
    // Two tasks run at once, and the stop has to name both and answer 1, which tells the caller to
    // wait.
    user_->tasksActive = uint64_t{1} << 8 | uint64_t{1} << 21;
    EXPECT_EQ(BLT_PUM_User_StopTasks(user_), 1u);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT",
                                      "PUM StopTasks: HF HF Still Active: Shutting it down."));
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT",
                                      "PUM StopTasks: A2DP Still Active: Shutting it down."));
    EXPECT_EQ(user_->beingStopped, 1);
    // Bit 20 is new here and falls into the default case. The answer is then 0, although bit 21,
    // which the first call waited for, is still set.
    user_->tasksActive = uint64_t{1} << 21 | uint64_t{1} << 20;
    EXPECT_EQ(BLT_PUM_User_StopTasks(user_), 0u);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT",
                                      "PUM StopTasks: default case, invalid profile active."));
}

// The connection API's links and the object push server's transfers end through the record in
// force, in task order; without one the stop still names the tasks and waits for them.
TEST_F(Discovery, StoppingTheApiAndObjectPushTasksEndsThemAbove)
{
    static const BLT_PUM_TASK_STOPS recording = {
        [](uint16_t user) { azurn_testing::record_call("closeConnections %u", user); },
        [] { azurn_testing::record_call("abortObjectPush"); },
    };
    // Removes calls left by earlier cases, so that the exact comparison below sees this stop
    // alone.
    azurn_testing::clear_layer_calls();
    {
        const azurn_testing::ScopedRecord<BLT_PUM_TASK_STOPS> stops(BLT_PUM_RegisterTaskStops,
                                                                    BLT_PUM_TaskStops, &recording);
        // Bit 12 leads to closeConnections and bit 16 to abortObjectPush. The lower bit is served
        // first, which gives the order expected below.
        user_->tasksActive = uint64_t{1} << 12 | uint64_t{1} << 16;
        EXPECT_EQ(BLT_PUM_User_StopTasks(user_), 1u);
    }
    // Taking the calls also empties the list, so the last check of the case covers the stop
    // without a record alone.
    EXPECT_EQ(azurn_testing::take_layer_calls(),
              (std::vector<std::string>{"closeConnections " + std::to_string(user_->handle),
                                        "abortObjectPush"}));
    const azurn_testing::ScopedRecord<BLT_PUM_TASK_STOPS> none(BLT_PUM_RegisterTaskStops,
                                                               BLT_PUM_TaskStops, nullptr);
    debug_log();
    user_->tasksActive = uint64_t{1} << 16;
    EXPECT_EQ(BLT_PUM_User_StopTasks(user_), 1u);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT",
                                      "PUM StopTasks: OPP Server Still Active: Shutting it down."));
    EXPECT_TRUE(azurn_testing::layer_calls().empty());
}

TEST_F(Discovery, TheLastTaskReleasesTheLinkAfterTwoSeconds)
{
    debug_log();
    BLM_USER_AddTaskSilently(kUser, 12);
    BLM_USER_AddTaskSilently(kUser, 16);
    BLM_USER_DeleteTask(kUser, 12);
    // Task 16 still runs after task 12 is deleted, so a whole minute must pass without a release.
    // It also moves the time to 60000 ms, where the next deletion takes place.
    EXPECT_FALSE(holds_at(60000, [] { return release_decisions() != 0; }))
        << "no release while a task runs";
    BLM_USER_DeleteTask(kUser, 16);
    // Armed at 60000 ms, the timer is checked at 61999 and at 62000. Both the logged decision and
    // the Disconnect at the controller are required, so a decision that never reaches the link
    // fails the case.
    EXPECT_TRUE(ends_after(
        2000, [] { return release_decisions() != 0 && disconnected(); }, 60000));
}

} // namespace
} // namespace discovery_bench
