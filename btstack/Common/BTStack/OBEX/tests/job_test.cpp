// The job queue with its real workers: order per slot, blocking, flow control on the pools,
// flushing, and the workers' end.
#include "bto_server.h"
#include "fresh_process.h"
#include "obex_bench.h"

#include "ozl/sup_thread.h"

#include <atomic>

namespace
{

using namespace obex_bench;

// Queues jobs from the test while it holds the K7 mutex, so no worker runs one until the test
// waits in wait() or settle(). What the workers then report is kept in heard(), and the cases
// compare it slot by slot. Blocking a slot keeps its jobs queued, so depth limits, flow control
// and flushing can be examined before anything runs. The counts passed to wait() are totals since
// set-up, not further events.
std::vector<std::string> threadNames;
// The callback carries no context argument, so names go through the shared vector. A thread
// without a name adds an empty string, which cannot match the worker prefix.
void list_thread(sup_thread *t)
{
    threadNames.emplace_back(t->name != nullptr ? t->name : "");
}

// Counts threads whose name starts with the worker prefix: rfind with position 0 matches at the
// start only.
int workers()
{
    // settle() calls this repeatedly; without the clear, names from earlier looks would be counted
    // again.
    threadNames.clear();
    sup_thread_foreach(list_thread);
    return static_cast<int>(
        std::count_if(threadNames.begin(), threadNames.end(),
                      [](const std::string &n) { return n.rfind("Azurn_Obex_Worker-", 0) == 0; }));
}

class Jobs : public Bench
{
  protected:
    void SetUp() override
    {
        // The base set-up takes the mutex and puts the slot table back to its start, so the slots
        // are opened after it.
        Bench::SetUp();
        BtO_JOB_Init();
        open(0, BTO_ROLE_CLIENT);
        open(1, BTO_ROLE_CLIENT);
    }

    // Queues an event job without a packet; the code comes back unchanged as Event::event, so a
    // test can use its own numbers as markers.
    void event(uint16_t slot, uint32_t code, uint16_t parameter = 0)
    {
        BtO_JOB_AddJob(slot, nullptr, BTO_JOB_EVENT, code, parameter);
    }
};

TEST_F(Jobs, ASlotsJobsRunInTheirOrderTheOtherSlotsBetween)
{
    // Round 3, for example, queues 106 and 107 for slot 0 and 203 for slot 1.
    for (int round = 0; round < 10; round++) {
        event(0, 100 + 2 * round);
        event(0, 101 + 2 * round);
        event(1, 200 + round);
    }
    // Ten rounds of three events. Each slot is then compared by itself, because the order between
    // slots is left open.
    ASSERT_TRUE(heard().wait(30));
    std::vector<uint32_t> zero, one;
    for (const Event &e : heard().of(0))
        zero.push_back(e.event);
    for (const Event &e : heard().of(1))
        one.push_back(e.event);
    std::vector<uint32_t> expectedZero, expectedOne;
    for (uint32_t k = 0; k < 20; k++)
        expectedZero.push_back(100 + k);
    for (uint32_t k = 0; k < 10; k++)
        expectedOne.push_back(200 + k);
    EXPECT_EQ(zero, expectedZero);
    EXPECT_EQ(one, expectedOne);
    EXPECT_TRUE(settle([] { return workers() == 3; }));
}

TEST_F(Jobs, ABlockedSlotWaitsWhileTheOtherRuns)
{
    // Blocked before its job is queued, so that job cannot start.
    BtO_JOB_BlockRateControl(0);
    event(0, 5, 0x1234);
    event(1, 6);
    // Slot 0's job was queued first, so a list holding just slot 1's event shows that it was
    // overtaken.
    ASSERT_TRUE(heard().wait(1));
    EXPECT_EQ(heard().all(), (std::vector<Event>{{0x7801, 6, 0}}));
    EXPECT_EQ(BtO_JOB_IsBlocked(0), 1u);
    // A job waiting on a blocked slot does not count as in progress.
    EXPECT_EQ(BtO_JOB_IsInProgress(0), 0u);
    BtO_JOB_UnBlockRateControl(0);
    ASSERT_TRUE(heard().wait(2));
    EXPECT_EQ(heard().all()[1], (Event{0x7800, 5, 0x1234}));
}

TEST_F(Jobs, FiveOutstandingJobsPauseTheLowerLayerAndFourResumeIt)
{
    // The slots are opened on RFCOMM by default; the pause call is expected on L2CAP.
    BtOConn[0].lowerLayer = BTO_LL_L2CAP;
    BtO_JOB_BlockRateControl(0);
    for (uint32_t k = 0; k < 4; k++)
        event(0, 30 + k);
    EXPECT_EQ(calls_named("BtO_L2CAP_PauseIncomingDataFlow 0"), 0);
    // The fifth outstanding job reaches the threshold, and each job added above it pauses again.
    event(0, 34);
    EXPECT_EQ(calls_named("BtO_L2CAP_PauseIncomingDataFlow 0"), 1);
    event(0, 35);
    EXPECT_EQ(calls_named("BtO_L2CAP_PauseIncomingDataFlow 0"), 2);
    // Released one by one: from 5 outstanding nothing, from 4 down each release resumes.
    BtO_JOB_UnBlockRateControl(0);
    ASSERT_TRUE(heard().wait(6));
    // The six releases leave 5, 4, 3, 2, 1 and 0 outstanding: the first does nothing, the other
    // five each resume.
    EXPECT_TRUE(settle([] { return calls_named("BtO_L2CAP_ResumeIncomingDataFlow 0") == 5; }));
    // Counted again after the wait, so a resume that came after the fifth would show.
    const auto calls = azurn_testing::layer_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "BtO_L2CAP_ResumeIncomingDataFlow 0"), 5);
    // On RFCOMM the pause is only logged.
    BtOConn[1].lowerLayer = BTO_LL_RFCOMM;
    // Blocked as well, so that its five jobs pile up to the same threshold.
    BtO_JOB_BlockRateControl(1);
    for (uint32_t k = 0; k < 5; k++)
        event(1, 40);
    EXPECT_TRUE(obex_logged("[01]: RFCOMM Flow control not supported"));
}

TEST_F(Jobs, TheTwentySixthJobOfASlotIsRefusedTheOtherSlotStillTakesItsOwn)
{
    BtO_JOB_BlockRateControl(0);
    BtO_JOB_BlockRateControl(1);
    // Twenty-five jobs fill the slot's share without a refusal.
    for (int k = 0; k < 25; k++)
        event(0, 50);
    EXPECT_FALSE(obex_logged("JOBS: Could not add a job (Allocation Failed)"));
    event(0, 51);
    EXPECT_TRUE(obex_logged("[00]: JOBS: Could not add a job (Allocation Failed)"));
    // Slot 1 still takes 25 while slot 0 is full, so the limit is counted per slot.
    for (int k = 0; k < 25; k++)
        event(1, 60);
    EXPECT_FALSE(obex_logged("[01]: JOBS: Could not add a job (Allocation Failed)"));
    BtO_JOB_UnBlockRateControl(0);
    BtO_JOB_UnBlockRateControl(1);
    // 25 jobs of each slot. Slot 0 hears exactly 25, so the refused event 51 was dropped, not
    // delayed.
    ASSERT_TRUE(heard().wait(50));
    EXPECT_EQ(heard().of(0).size(), 25u);
}

TEST_F(Jobs, AFlushKeepsAllocationDisposalAndTheEventsOutsideTheTraffic)
{
    BtOConn[0].state = BTO_SLOT_ALLOCATED;
    // -1 means not seen yet. The spy writes from a worker thread, hence the atomic, and keeps the
    // first sighting only.
    std::atomic<int> inUseAtAllocated = -1;
    heard().spy([&](const Event &e, BTO_PACKET *) {
        if (e.connId == 0x7800 && e.event == BTO_EVT_ALLOCATED && inUseAtAllocated < 0)
            inUseAtAllocated = BtOConn[0].state == BTO_SLOT_IN_USE;
    });
    // Taken before the packet exists, so equality after the flush shows that its buffer nodes came
    // back.
    const uint32_t freeNodes = azurn_testing::free_buffer_nodes();
    BtO_JOB_BlockRateControl(0);
    BtO_JOB_BlockRateControl(1);
    BtO_JOB_AddJob(0, nullptr, BTO_JOB_ALLOCATED, 0, 0);
    for (uint32_t code : {0u, 1u, 2u, 18u, 19u, 22u})
        event(0, code);
    BTO_PACKET *p = packet_of(0, {0x90, 0x00, 0x03});
    // Both jobs hold the packet once the test gives up its own reference, so the flush has to
    // release it twice.
    BtO_JOB_AddJob(0, p, BTO_JOB_DATA, 0, 0);
    BtO_JOB_AddJob(0, p, BTO_JOB_RESEND, 0, 0);
    BtO_PACKET_Free(p);
    BtO_JOB_AddJob(0, nullptr, BTO_JOB_DISPOSED, 0, 0);
    // Queued on the other slot, which the flush of slot 0 must leave alone.
    event(1, 3);
    BtO_JOB_FlushObexTraffic(0);
    EXPECT_TRUE(obex_logged("[00]: Flushing Queued Job (t:1 e:2 r:0 p:(nil))"));
    EXPECT_EQ(BtOConn[0].packetCount, 0u);
    EXPECT_EQ(azurn_testing::free_buffer_nodes(), freeNodes);
    BtO_JOB_UnBlockRateControl(0);
    BtO_JOB_UnBlockRateControl(1);
    // Six events on slot 0 and one on slot 1.
    ASSERT_TRUE(heard().wait(7));
    std::vector<uint32_t> zero;
    for (const Event &e : heard().of(0))
        zero.push_back(e.event);
    // The allocation's 0, then the queued 0, 1, 19 and 22, then the disposal's 1; the queued 2 and
    // 18 were flushed.
    EXPECT_EQ(zero, (std::vector<uint32_t>{0, 0, 1, 19, 22, 1}));
    EXPECT_EQ(heard().of(1), (std::vector<Event>{{0x7801, 3, 0}}));
    // The spy refers to a local of this test, while heard() outlives it.
    heard().spy(nullptr);
    // The allocation put the slot in use, the disposal took it out; no data job ran.
    EXPECT_EQ(inUseAtAllocated, 1);
    EXPECT_TRUE(obex_logged("[00]: CORE Prepare Dispose"));
    EXPECT_EQ(BtOConn[0].state, BTO_SLOT_DISPOSED);
    EXPECT_FALSE(obex_logged("Response:"));
    EXPECT_FALSE(obex_logged("Unexpected data ready"));
}

TEST_F(Jobs, ClearingAndResettingDropEveryJobOfTheSlot)
{
    BtO_JOB_BlockRateControl(0);
    event(0, 0);
    // A flush would keep this disposal; the reset drops it too.
    BtO_JOB_AddJob(0, nullptr, BTO_JOB_DISPOSED, 0, 0);
    BtO_JOB_Reset(0);
    EXPECT_TRUE(obex_logged("[00]: Dropping Queued Job (t:4 e:0 r:0 p:(nil))"));
    EXPECT_EQ(BtO_JOB_IsBlocked(0), 0u);
    // Serves as a marker: once it is heard, anything left of slot 0 would stand in the list beside
    // it.
    event(1, 7);
    ASSERT_TRUE(heard().wait(1));
    EXPECT_EQ(heard().all(), (std::vector<Event>{{0x7801, 7, 0}}));
}

TEST_F(Jobs, ServerJobsHandTheBindingsCallbackTheParametersLowByte)
{
    // Replaces the client role given in set-up.
    BTO_CONN &s = open(1, BTO_ROLE_SERVER);
    BtO_UL_Set(3, 16, 1, BTO_NONE, 3, server_heard);
    s.bindingIndex = 3;
    s.context = 0x99;
    s.serverState = BTO_SVST_IDLE;
    // 0x1234 reaches the callback as 0x34.
    event(1, 8, 0x1234);
    // A set path to the root: flags 0x02, constants 0x03, an empty name.
    BTO_PACKET *p = packet_of(1, {0x85, 0x00, 0x08, 0x02, 0x03, 0x01, 0x00, 0x03});
    BtO_JOB_AddJob(1, p, BTO_JOB_DATA, 0, 0);
    BtO_PACKET_Free(p);
    ASSERT_TRUE(heard().wait(2));
    EXPECT_EQ(heard().all(),
              (std::vector<Event>{{0x7801, 8, 0x34}, {0x7801, BTO_SVEVT_RESETPATH, 0x02}}));
    // Without a binding the event is only logged.
    s.bindingIndex = BTO_NONE;
    event(1, 9);
    EXPECT_TRUE(settle([] { return obex_logged("[01]: Can not notify Server, No callback"); }));
}

// The workers end once in a process: the other cases keep theirs.
TEST_F(Jobs, TheWorkersEndAtTheStacksExitAndASecondInitStartsNone)
{
    testing_board::in_fresh_process([this] {
        // All three must be seen running first, or the count of zero below would prove nothing.
        ASSERT_TRUE(settle([] { return workers() == 3; }));
        BtO_JOB_ThreadExit();
        BtO_JOB_ThreadDelete();
        EXPECT_EQ(workers(), 0);
        BtO_JOB_Init();
        EXPECT_EQ(workers(), 0);
        event(0, 4);
        EXPECT_EQ(heard().all().size(), 0u);
        BtO_JOB_ThreadExit();
        BtO_JOB_ThreadDelete();
    });
}

} // namespace
