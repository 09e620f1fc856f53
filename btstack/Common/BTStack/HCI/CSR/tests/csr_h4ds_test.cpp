#include "board_tree.h"
#include "btk_buf.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_csr.h"
#include "bt_hci_csr_h4ds.h"
#include "bt_hci_csr_lpm_context.h"
#include "bt_hci_init.h"
#include "eventually.h"
#include "fake_controller.h"
#include "recorded_calls.h"
#include "stack_link.h"
#include "stack_log.h"
#include "uart_bt.h"
#include "user_manager_records.h"

#include "azurn_msgs.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"
#include "vantordb/object_store.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::FakeController;
using azurn_testing::HciRecord;

const Bytes kHeader = {0x40, 0x0A, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0x50};

Bytes message(const char body[4])
{
    Bytes m = kHeader;
    m.insert(m.end(), body, body + 4);
    return m;
}

const Bytes kTick = message("tick");
const Bytes kPreamble2 = message("\0\0\0\0");
const Bytes kWakeUp = message("wu\0\0");
const Bytes kImAwake = message("ia\0\0");
const Bytes kYouMaySleep = message("yms\0");

// The deep-sleep link over the stack's UART to the fake controller; the controller's link
// messages handed to the receive entry under the stack's lock, as the receive path would.
class CsrH4ds : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    void SetUp() override
    {
        record_ = {};
        BtH_SetInitInfo(BTH_INITINFO_CSR, &record_);
        // Where the stack's threads go: on the case's board, not the process's.
        tree_.write("/dev/cpuctl/others/tasks", "");
        azurn_testing::start_stack_link(fake_, UART_BT_RX_RUNNING);
        BtHHost.mainState = BTH_MAINST_READY;
        azurn_testing::pum_clear();
        ASSERT_EQ(quendo_init(nullptr), 1);
        BtH_LPM = {};
        BtH_Init_ConnTable();
    }
    void TearDown() override { sup_clear_timers_by_callback(BtHCsrWakeUpTimer, 0); }
    void receive(const Bytes &with_indicator)
    {
        BLM_BUF *buf = BtK_Buf_AllocEx(static_cast<uint32_t>(with_indicator.size() - 1), 0);
        std::memcpy(buf->b_datap, with_indicator.data() + 1, with_indicator.size() - 1);
        buf->b_datalen = static_cast<uint32_t>(with_indicator.size() - 1);
        sup_k7mutex_lock();
        BtH_CSR_Rx_H4DS(&BtHHost, buf);
        sup_k7mutex_unlock();
    }
    // The link messages the controller received, with the time of the write that carried them.
    struct Sent {
        Bytes bytes;
        std::chrono::microseconds at;
    };
    std::vector<Sent> sent() const
    {
        std::vector<Sent> out;
        for (const HciRecord &r : fake_.records())
            if (r.dir == HciRecord::Dir::ToController && !r.bytes.empty() && r.bytes[0] == 0x40)
                for (size_t at = 0; at + 12 <= r.bytes.size(); at += 12)
                    out.push_back({Bytes(r.bytes.begin() + static_cast<long>(at),
                                         r.bytes.begin() + static_cast<long>(at) + 12),
                                   r.at});
        return out;
    }
    bool sent_at_least(size_t n) const
    {
        return testing_board::eventually([&] { return sent().size() >= n; });
    }
    static void state(uint32_t awake, uint32_t peer, uint8_t engaged)
    {
        BtHCsrH4dsAwake = awake;
        BtHCsrH4dsPeerAwake = peer;
        BtHCsrH4dsWakeEngaged = engaged;
        BtHCsrH4dsSleepRequested = 0;
        BtHCsrH4dsWakeTimerPending = 0;
    }

    testing_board::BoardTree tree_;
    // The stack's threads may still read the record as the test ends: it lives as long as
    // the process, and each case starts it empty.
    static inline BtHCsrInitInfo record_{};
    FakeController fake_;
    // The driver's wake-up and sleep reports reach the applications through the user manager.
    azurn_testing::ScopedUserManager userManager_{azurn_testing::own_user_manager()};
};

TEST_F(CsrH4ds, WakeUpAttemptsRepeatUntilTheControllerIsAwake)
{
    record_.wakeUpTicks = 3;
    state(0, 0, 0);
    // Stamped before the timer is armed: a timer never runs before its delay, whereas the
    // controller may take a late write of one attempt right before the next.
    const auto armed = fake_.now();
    BtH_CSR_WakeUpBT();
    ASSERT_TRUE(sent_at_least(10));
    const auto s = sent();
    const std::vector<Bytes> attempt = {kTick, kTick, kTick, kPreamble2, kWakeUp};
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].bytes, attempt[i % 5]);
        // The first attempt 10 ms after the call, the next one period (100 ms) after it; the
        // platform's clock counts whole milliseconds, so a delay may end up to 1 ms short.
        EXPECT_GE(s[i].at - armed, std::chrono::milliseconds(i < 5 ? 9 : 109));
    }

    receive(kWakeUp); // the controller answers: the host says it is awake
    receive(kImAwake);
    EXPECT_EQ(BtHCsrH4dsAwake, 1u);
    EXPECT_EQ(BtHCsrH4dsWakeEngaged, 0);
    EXPECT_TRUE(azurn_testing::logged("BT_CSR", "CSR : [H4DS Tx] > I'm awake"));
    EXPECT_EQ(azurn_testing::pum_notifications(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{MAZURN_LPM_UART_BT_READY, 0}}));
    // No attempt after the controller is awake: an attempt already under way when the answer
    // came has gone out within a period, and the timer's next run stops it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t count = sent().size();
    EXPECT_FALSE(testing_board::eventually([&] { return sent().size() > count; }, 300));
}

TEST_F(CsrH4ds, SleepIsRefusedWhileAnScoLinkExists)
{
    BtH_LPM.sleepAllowedHook = [] { return int32_t{1}; };
    BtHConn[0].ConnHnd = 0x0021;
    BtHConn[0].linkType = BTH_LINK_SCO;
    state(1, 1, 0);
    receive(kYouMaySleep);
    EXPECT_TRUE(azurn_testing::logged(
        "BT_CSR",
        "CSR : [H4DS   ]   Low power mode not granted => host initiates a wake up (1 1 0 0)"));
    ASSERT_TRUE(sent_at_least(2));
    EXPECT_EQ(sent()[1].bytes, kWakeUp);
    EXPECT_EQ(BtHCsrH4dsWakeEngaged, 1);
    EXPECT_EQ(BtH_LPM.lowPowerActive, 0);
    BtHConn[0].ConnHnd = BTH_CONN_FREE;
}

TEST_F(CsrH4ds, SleepIsGrantedWhenTheHookAllowsIt)
{
    BtH_LPM.sleepAllowedHook = [] { return int32_t{1}; };
    state(1, 1, 0);
    receive(kYouMaySleep);
    ASSERT_TRUE(sent_at_least(1));
    EXPECT_EQ(sent()[0].bytes, kYouMaySleep);
    EXPECT_EQ(BtH_LPM.lowPowerActive, 1);
    EXPECT_EQ(azurn_testing::pum_notifications(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{MAZURN_LPM_READY_TO_SLEEP, 0}}));
    EXPECT_TRUE(azurn_testing::logged("BT_CSR", "CSR : LPM context created"));
}

TEST_F(CsrH4ds, OnlyTheFirstConfRestartsTheStartUp)
{
    state(1, 1, 0);
    BtHCsrH4dsSyncState = 0;
    BtHCsrH4dsConfigured = 0;
    receive(message("sync"));
    receive(message("conf"));
    EXPECT_EQ(BtHCsrH4dsSyncState, 5u);
    EXPECT_EQ(BtHCsrH4dsConfigured, 1);
    BtHCsrH4dsSyncState = 3;
    receive(message("conf"));
    ASSERT_TRUE(sent_at_least(3));
    const auto s = sent();
    EXPECT_EQ(s[0].bytes, message("Sack"));
    EXPECT_EQ(s[1].bytes, message("Cack"));
    EXPECT_EQ(s[2].bytes, message("Cack"));
    EXPECT_EQ(BtHCsrH4dsConfigured, 1);
}

TEST_F(CsrH4ds, AnUnknownMessageLogsItsFirstElevenBytes)
{
    state(1, 1, 0);
    receive({0x40, 0x0A, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0x50, 'a', 'b', 'c', 'd', 'e'});
    EXPECT_TRUE(azurn_testing::logged(
        "BT_CSR", "CSR : [H4DS Rx] Unknown message : 0x0A 0xF0 0xF0 0xF0 0xF0 0xF0 "
                  "0x50 0x61 0x62 0x63 0x64"));
    receive({0x40, 0x0A});
    EXPECT_TRUE(testing_drivers::logged_containing("BT_CSR", "Unknown message : 0x0A 0x00"));
    EXPECT_EQ(BtHCsrH4dsAwake, 1u);
    EXPECT_TRUE(sent().empty());
}

TEST_F(CsrH4ds, ThePollutionOfTheUart)
{
    struct Case {
        uint32_t step;
        uint8_t lowPower;
        uint32_t peer;
        uint8_t engaged;
        uint32_t polluting;
    } cases[] = {{CSR_STEP_RESTARTED, 0, 1, 0, 1}, {CSR_STEP_RESTARTED + 1, 0, 1, 0, 1},
                 {CSR_STEP_IDLE, 1, 1, 0, 1},      {CSR_STEP_IDLE, 0, 0, 1, 1},
                 {CSR_STEP_IDLE, 0, 1, 1, 0},      {CSR_STEP_IDLE, 0, 0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(&c - cases);
        BtHCsrInitStep = c.step;
        BtH_LPM.lowPowerActive = c.lowPower;
        state(0, c.peer, c.engaged);
        EXPECT_EQ(BtH_CSR_IsPollutingUART(), c.polluting);
    }
}

TEST_F(CsrH4ds, TheContextImageHasOneLayoutAndIsWrittenOnlyWhenItChanges)
{
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(BtHHost.localAddress, address, 6);
    BtHHost.BtHHC.aclPktLength = 1021;
    BtHHost.BtHHC.aclTotalPkts = 8;
    record_.wakeUpTicks = 3;
    record_.wakeUpPeriodMs = 0x0102030405;
    record_.pcmSourceId = 0x1111;
    record_.pcmSinkId = 0x2222;
    record_.resultSlot = &record_.pcmSinkId;
    record_.scoHandle = 0xFF;
    uint8_t image[CSR_LPM_SIZE];
    BtHCsrLpmContextImage(&record_, image);
    struct Field {
        size_t at;
        Bytes bytes;
    } fields[] = {{0, {0x21, 0, 0, 0}},     {16, {184, 0, 0, 0}},
                  {20, {1, 2, 3, 4, 5, 6}}, {26, {0xFD, 0x03, 8, 0}},
                  {42, {3, 0, 0, 0, 0, 0}}, {48, {5, 4, 3, 2, 1, 0, 0, 0}},
                  {56, Bytes(24, 0)},       {56 + 28, {34, 0, 0, 0, 0x11, 0x11, 0x22, 0x22}},
                  {56 + 40, {0xFF}}};
    for (const Field &f : fields) {
        SCOPED_TRACE(f.at);
        EXPECT_EQ(Bytes(image + f.at, image + f.at + f.bytes.size()), f.bytes);
    }

    BtHCsrSaveLpmContext();
    BtHCsrSaveLpmContext();
    record_.wakeUpTicks = 4;
    BtHCsrSaveLpmContext();
    const auto lines = azurn_testing::log_lines("BT_CSR");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CSR : LPM context created"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CSR : LPM context has not changed"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CSR : LPM context updated"), 1);
}

TEST_F(CsrH4ds, AfterTheHostsDeepSleepTheContextComesBackAndTheWakeUpStarts)
{
    record_.wakeUpPeriodMs = 250;
    record_.pcmSourceId = 0x1111;
    record_.resultSlot = &record_.pcmSourceId;
    BtHHost.BtHHC.aclPktLength = 339;
    BtHCsrSaveLpmContext();
    record_ = {};
    BtHHost.BtHHC.aclPktLength = 0;
    BtH_CSR_WakeUpBTAfterDeepSleep();
    EXPECT_TRUE(azurn_testing::logged("BT_CSR", "CSR : LPM Wake Up recovering OK"));
    EXPECT_EQ(record_.wakeUpPeriodMs, 250u);
    EXPECT_EQ(record_.pcmSourceId, 0x1111);
    EXPECT_EQ(record_.resultSlot, &record_.pcmSourceId);
    EXPECT_EQ(BtHHost.BtHHC.aclPktLength, 339);
    EXPECT_EQ(BtHCsrH4dsRecovering, 1);
    EXPECT_EQ(BtHCsrH4dsWakeEngaged, 1);
    ASSERT_TRUE(sent_at_least(2));
    EXPECT_EQ(sent()[1].bytes, kWakeUp);
}

} // namespace
