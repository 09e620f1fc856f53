/*
 * Exercises the path of an HCI command from BtH_Tx_Cmd into the waiting queue, out to the
 * controller and through the pending-command timer, and also the error ring and the hook setters.
 * The queue cases leave commands waiting and inspect the global BtHHost directly, including its
 * list links and buffer pool counts. The send cases go through a started link to a fake
 * controller, so they wait for results instead of reading them at once. Layer state, credits and
 * hooks are shared by all this code, which is why cases that change the layer state put it back to
 * 1.
 */
#include "azurn_msgs.h"
#include "bt_hci_cmd.h"
#include "bt_hci_core.h"
#include "bt_hci_host.h"
#include "btk_buf.h"
#include "eventually.h"
#include "hci_bench.h"
#include "ozl/sup_timer.h"
#include "recorded_calls.h"
#include "stack_link.h"
#include "stack_log.h"
#include "stack_platform.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using azurn_testing::FakeController;

// An opcode holds its group in the upper six bits and its command number in the lower ten. 0x0C03
// is therefore group 0x03, command 0x003, the form in which the log prints it.
constexpr uint16_t kReset = 0x0C03;
constexpr uint16_t kReadVersion = 0x1001;
constexpr uint16_t kWriteName = 0x0C13;
constexpr uint16_t kWriteClass = 0x0C24;

using hci_bench::flow;
using hci_bench::params;
using hci_bench::queued_opcodes;
using hci_bench::set_credits;

using HciQueue = hci_bench::HciBench;

// Fourteen waiting commands are the limit. The next one is dropped with a log line and an error
// notification, and the commands already waiting stay as they were.
TEST_F(HciQueue, TheFifteenthWaitingCommandIsRefused)
{
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(BtH_Tx_Cmd(&BtHHost, kWriteName, params({static_cast<uint8_t>(i)})),
                  BTH_TX_QUEUED);
    // Queued commands need an armed retry timer, as nothing else in this case would send them
    // later.
    EXPECT_NE(BtHHost.BtHHC.retryTimerId, SUP_TIMER_INVALID);
    EXPECT_EQ(BtH_Tx_Cmd(&BtHHost, kWriteClass, nullptr), BTH_TX_DROPPED);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "UART_RT_HCI_TXFULL"));
    // A single notification is expected, so the fourteen accepted commands must have raised none.
    EXPECT_EQ(azurn_testing::hci_notifications(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{MKNLEVT_ERROR, 0xFFFF}}));
    EXPECT_EQ(BtHHost.BtHHC.cmdQueue.q_count, 14u);
    EXPECT_EQ(queued_opcodes(), std::vector<uint16_t>(14, kWriteName));
}

TEST_F(HciQueue, CheckAndDropRemovesEveryQueuedCopy)
{
    // The dropped opcode sits at the head, in the middle and at the tail, so the removal has to
    // repair both end pointers as well as an inner link.
    for (uint16_t op : {kWriteName, kReset, kWriteName, kReadVersion, kWriteName})
        BtH_Tx_Cmd(&BtHHost, op, nullptr);
    // The result tells whether something was removed, not how many: three copies go and the answer
    // is still 1.
    EXPECT_EQ(BtH_Tx_CheckAndDrop(&BtHHost, kWriteName), 1);
    EXPECT_EQ(queued_opcodes(), (std::vector<uint16_t>{kReset, kReadVersion}));
    // With two entries left, the links are checked in both directions. A stale prev or next would
    // leave a list that counts correctly but breaks on the next removal.
    const BLM_QUEUE &q = BtHHost.BtHHC.cmdQueue;
    EXPECT_EQ(q.q_count, 2u);
    EXPECT_EQ(q.q_head->prev, nullptr);
    EXPECT_EQ(q.q_tail->next, nullptr);
    EXPECT_EQ(q.q_head->next, q.q_tail);
    EXPECT_EQ(BtH_Tx_CheckAndDrop(&BtHHost, kWriteName), 0);
    EXPECT_EQ(BtH_Tx_CheckAndDrop(&BtHHost, 0), 0);
    EXPECT_EQ(BtH_Tx_CheckAndDrop(&BtHHost, kReadVersion), 1);
    EXPECT_EQ(BtH_Tx_CheckAndDrop(&BtHHost, kReset), 1);
    // Removing the last entry must clear both ends, or a later insertion would link to a buffer
    // that has gone back to its pool.
    EXPECT_EQ(q.q_head, nullptr);
    EXPECT_EQ(q.q_tail, nullptr);
}

TEST_F(HciQueue, CommandsAreRefusedWhileTheStackStops)
{
    // The free count is taken before any buffer is allocated, so the comparison at the end shows a
    // leak on the refused path as well as on the cleared one.
    const uint32_t free_before = blm_pool_counter(BtKPoolBufTiny.p_free);
    for (uint32_t state : {2u, 3u}) {
        SCOPED_TRACE(state);
        azurn_testing::set_layer_state(state);
        EXPECT_EQ(BtH_Tx_Cmd(&BtHHost, kReset, params({1, 2})), BTH_TX_DROPPED);
        EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Controller is Shutting Down (" +
                                                        std::to_string(state) +
                                                        "). Command 0x03/0x003 is ignored"));
        // Opcode 0 is still accepted in both states, unlike an ordinary command. Two such entries
        // are waiting when the loop ends.
        EXPECT_EQ(BtH_Tx_Cmd(&BtHHost, 0x0000, nullptr), BTH_TX_QUEUED);
    }
    azurn_testing::set_layer_state(1);
    BtH_ClearCommandQueue();
    EXPECT_EQ(blm_pool_counter(BtKPoolBufTiny.p_free), free_before);
    EXPECT_TRUE(azurn_testing::hci_notifications().empty());
}

TEST_F(HciQueue, ABufferWithoutHeaderRoomIsRefused)
{
    const uint32_t free_before = blm_pool_counter(BtKPoolBufTiny.p_free);
    // Three bytes of room is one short of the four that precede the parameters: packet type, two
    // opcode bytes and the length.
    EXPECT_EQ(BtH_Tx_Cmd(&BtHHost, kWriteName, params({1, 2}, 3)), BTH_TX_DROPPED);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_HCI", "Not enough space for header"));
    // A refused command still consumes its parameter buffer, so the caller must not free or reuse
    // it after BTH_TX_DROPPED.
    EXPECT_EQ(blm_pool_counter(BtKPoolBufTiny.p_free), free_before);
    EXPECT_EQ(BtHHost.BtHHC.cmdQueue.q_count, 0u);
}

// Two commands are counted as pending, then status events count them down: 2 to 1 restarts the
// timer, 1 to 0 stops it, and a further event leaves the count at 0.
TEST_F(HciQueue, TheCommandTimerFollowsThePendingCount)
{
    BtH_NewCommandTimer(&BtHHost, kReset);
    const int32_t first = BtHHost.BtHHC.timerID;
    EXPECT_NE(first, SUP_TIMER_INVALID);
    BtH_NewCommandTimer(&BtHHost, kReadVersion);
    EXPECT_EQ(BtHHost.BtHHC.timerID, first); // one timer for both
    EXPECT_EQ(BtHHost.BtHHC.lastOpcode, kReadVersion);
    BtH_CommandTimerStatusEvent(&BtHHost);
    EXPECT_EQ(BtHHost.BtHHC.NumPendingCommands, 1);
    EXPECT_NE(BtHHost.BtHHC.timerID, SUP_TIMER_INVALID);
    EXPECT_NE(BtHHost.BtHHC.timerID, first); // restarted for the full period
    // In layer state 3 the answer to the last pending command also reports that the shutdown can
    // finish. The state must be set before that event, because the notification is raised while it
    // is handled.
    azurn_testing::set_layer_state(3);
    BtH_CommandTimerStatusEvent(&BtHHost);
    EXPECT_EQ(BtHHost.BtHHC.timerID, SUP_TIMER_INVALID);
    EXPECT_EQ(azurn_testing::hci_notifications(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{MKNLEVT_SHUTDOWN_OK, 0xFFFF}}));
    // With nothing pending the event is only logged. The count must not go below zero, or
    // BtH_isCommandPending would report a command that does not exist.
    BtH_CommandTimerStatusEvent(&BtHHost);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Ctrl Id=0 NumPendingCommands=0"));
    azurn_testing::set_layer_state(1);
    EXPECT_EQ(BtH_isCommandPending(), 0);
}

class HciErrors : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;
};

// Four words go in and only the newest two can be read, oldest first: a and b are overwritten,
// then c and d come out.
TEST_F(HciErrors, TheRingKeepsTwoUnreadWords)
{
    const uint32_t a = 0x00010001, b = 0x00020002, c = 0x00030003, d = 0x00040004;
    for (uint32_t w : {a, b, c, d})
        BtH_SetLastError(static_cast<uint16_t>(w >> 16), static_cast<uint16_t>(w));
    uint32_t out = 0;
    // The result is the number of words still unread after this read. Reading c gives 1 and
    // reading d gives 0.
    EXPECT_EQ(BtH_GetError(&out), 1u);
    EXPECT_EQ(out, c);
    EXPECT_EQ(BtH_GetError(&out), 0u);
    EXPECT_EQ(out, d);
    // An empty ring also answers 0, the same as reading the last word, so a caller can tell them
    // apart only by whether the output changed.
    out = 7;
    EXPECT_EQ(BtH_GetError(&out), 0u);
    EXPECT_EQ(out, 7u);
    // Reading the ring does not consume the last error, which stays available separately.
    EXPECT_EQ(BtH_GetLastError(), d);
}

void hook_a(uint16_t, uint8_t, const uint8_t *, uint32_t) {}

class HciHooks : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;
};

// Each hook is set and then cleared, so none is left installed for a later case. The two
// manufacturer setters share one slot: the second returns what the first stored.
TEST_F(HciHooks, EachSetterReturnsThePreviousHook)
{
    EXPECT_EQ(BtH_Set_Cmd_CompleteHook(hook_a), nullptr);
    EXPECT_EQ(BtH_Set_Cmd_CompleteHook(nullptr), hook_a);
    EXPECT_EQ(BtH_Set_Manufacturer_Spe_Cmd_Complete_Cb(hook_a), nullptr);
    EXPECT_EQ(BtH_Set_Manufacturer_Spe_Cmd_Complete_Cb_Priv(nullptr), hook_a);
}

// Commands to the fake controller over the real link.
class HciSend : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    void SetUp() override { azurn_testing::start_stack_link(fake_, 2); }
    FakeController fake_;
};

// The first command uses the only credit and the second has to stay queued until a credit is given
// back and the retry timer runs.
TEST_F(HciSend, WithOneCreditTheSecondCommandWaitsForTheRetryTimer)
{
    EXPECT_EQ(BtH_Tx_Cmd(&BtHHost, kReset, nullptr), BTH_TX_SENT);
    EXPECT_EQ(BtH_Tx_Cmd(&BtHHost, kWriteName, params({'a', 0})), BTH_TX_QUEUED);
    EXPECT_NE(flow().retryTimerId, SUP_TIMER_INVALID);
    ASSERT_TRUE(fake_.wait_command(kReset, std::chrono::seconds(5)));
    // Only a command that has left counts as pending; the queued one does not yet.
    EXPECT_EQ(flow().NumPendingCommands, 1);
    EXPECT_NE(flow().timerID, SUP_TIMER_INVALID);
    // Retries find no credit: nothing more leaves.
    azurn_testing::k7_locked([] { BtH_Tx_Cmd_RetrySendCmd(SUP_MSG_TIMER_PERIODIC, 0); });
    EXPECT_EQ(flow().queued, 1u);
    set_credits(1);
    ASSERT_TRUE(fake_.wait_command(kWriteName, std::chrono::seconds(5)));
    // The command can reach the controller before the timer is stopped, so the end of the timer is
    // awaited before the snapshot is taken.
    ASSERT_TRUE(testing_board::eventually([] { return flow().retryTimerId == SUP_TIMER_INVALID; }));
    const hci_bench::Flow sent = flow();
    EXPECT_EQ(sent.queued, 0u);
    EXPECT_EQ(fake_.commands(kWriteName)[0].params, (azurn_testing::Bytes{'a', 0}));
    EXPECT_EQ(sent.NumPendingCommands, 2);
    EXPECT_EQ(sent.lastOpcode, kWriteName);
    // The controller's answers arrive as events.
    ASSERT_TRUE(
        testing_board::eventually([] { return azurn_testing::hci_received().size() >= 2; }));
}

// The opcode 0xFC09 has group 0x3F, the vendor group. It leaves with no credit, and the credit
// count stays at 0 instead of wrapping, yet the command is still counted as pending.
TEST_F(HciSend, VendorCommandsIgnoreTheFlowControl)
{
    set_credits(0);
    EXPECT_EQ(BtH_Tx_Cmd_IgnoreFlowCtrl(&BtHHost, 0xFC09, params({7})), BTH_TX_SENT);
    ASSERT_TRUE(fake_.wait_command(0xFC09, std::chrono::seconds(5)));
    EXPECT_EQ(fake_.commands(0xFC09)[0].params, (azurn_testing::Bytes{7}));
    const hci_bench::Flow sent = flow();
    EXPECT_EQ(sent.NumCmdPkts, 0);
    EXPECT_EQ(sent.NumPendingCommands, 1);
}

} // namespace
