#include "blm_count.h"
#include "boot_bench.h"
#include "bt_hci_core.h"
#include "bt_hci_csr.h"
#include "bt_hci_eir.h"
#include "bt_hci_init.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_interface.h"
#include "fake_controller_csr.h"
#include "fake_controller_vendors.h"
#include "fresh_process.h"
#include "stack_log.h"

#include "ozl/sup_timer.h"
#include "ozl/sup_uart.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::FakeController;
using azurn_testing::HciRecord;
using azurn_testing::Script;
using std::chrono::milliseconds;

// A dual-mode controller with Simple Pairing and LE, the fake's default.
const Bytes kFeaturesSspLe = {0xFF, 0xFF, 0x8F, 0xFE, 0xDB, 0xFF, 0x5B, 0x87};
const Bytes kFeaturesPlain = {0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x53, 0x87};

class StartUpSequence : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    void SetUp() override
    {
        // The application wants Simple Pairing (bit 7 marks its choice).
        BtHStartUp.simplePairingWanted = 0x81;
        snprintf(BtKLocalName, sizeof BtKLocalName, "Mirel");
    }
    void boot() { azurn_testing::boot(*fake_); }
    bool ready()
    {
        return azurn_testing::reported(MKNLEVT_INIT_OK) && BtHHost.mainState == BTH_MAINST_READY;
    }
    std::vector<uint16_t> generic() const { return azurn_testing::commands_from(*fake_, 0x0C23); }

    std::unique_ptr<FakeController> fake_ = std::make_unique<FakeController>();
};

// The LE steps run at the first boot of a process only.
TEST_F(StartUpSequence, AStandardControllerGoesThroughTheGenericSteps)
{
    testing_board::in_fresh_process([this] {
        boot();
        ASSERT_TRUE(ready());
        // The generic steps, then the LE steps.
        EXPECT_EQ(
            fake_->commands(),
            (std::vector<uint16_t>{0x0C03, 0x1001, 0x1009, 0x0C23, 0x1005, 0x0C33, 0x0C31, 0x0C09,
                                   0x0C13, 0x0C18, 0x0C47, 0x0C1C, 0x0C26, 0x1002, 0x1003, 0x0C56,
                                   0x0C01, 0x0C45, 0x0C52, 0x0C1A, 0x0C6D, 0x2001, 0x2002, 0x2003,
                                   0x2018, 0x2018, 0x2018, 0x2005, 0x2014}));
        // ACL 1100, SCO 255, both totals half the large pool.
        EXPECT_EQ(fake_->commands(0x0C33).at(0).params,
                  (Bytes{0x4C, 0x04, 0xFF, 0x2C, 0x00, 0x2C, 0x00}));
        EXPECT_EQ(fake_->commands(0x0C01).at(0).params,
                  (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}));
        EXPECT_EQ(fake_->commands(0x0C13).at(0).params.size(), 248u);
        EXPECT_EQ(fake_->commands(0x0C1A).at(0).params, Bytes{0x00});
        EXPECT_EQ(BtHHost.BtHHC.aclPktLength, 1021);
        EXPECT_EQ(BtHHost.BtHHC.aclTotalPkts, 8);
        EXPECT_TRUE(azurn_testing::logged("BT_HCI", "1021, 8"));
        // Its address, as the fake answers Read BD_ADDR.
        EXPECT_EQ(Bytes(BtHHost.localAddress, BtHHost.localAddress + 6),
                  (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
        EXPECT_TRUE(azurn_testing::logged("rt_post", "BDAddr: 66:55:44:33:22:11"));
    });
}

// A controller without BR/EDR refuses the first BR/EDR command of the generic steps, whether
// with a Command Status or a Command Complete.
struct LeOnlyCase {
    const char *name;
    Script refusal;
};

class LeOnlyController : public StartUpSequence, public ::testing::WithParamInterface<LeOnlyCase>
{
};

TEST_P(LeOnlyController, EndsTheBootWithOneLineThatSaysWhy)
{
    fake_->script(0x0C23, GetParam().refusal);
    boot();
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR));
    EXPECT_EQ(BtHHost.mainState.load(), BTH_MAINST_IDLE);
    EXPECT_EQ(fake_->commands().back(), 0x0C23);
    const auto lines = azurn_testing::log_lines("BT_HCI");
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string &l) { return l.find("LE-only") != std::string::npos; }),
        1);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Read Class of Device (0x0c23) refused with status "
                                                "0x01: LE-only controllers are not supported"));
    EXPECT_FALSE(azurn_testing::reported(MKNLEVT_INIT_OK, 200));
}

INSTANTIATE_TEST_SUITE_P(StartUpSequence, LeOnlyController,
                         ::testing::Values(LeOnlyCase{"Status", Script::command_status(0x01)},
                                           LeOnlyCase{"Complete", Script::fail(0x01)}),
                         [](const ::testing::TestParamInfo<LeOnlyCase> &info) {
                             return info.param.name;
                         });

TEST_F(StartUpSequence, AStartForgetsWhatAnEarlierRunLeft)
{
    const uint8_t peer[6] = {1, 2, 3, 4, 5, 6};
    BtH_SetLastError(1, 0x12);
    BtH_Add_In_Scan_Info(peer, 1, 0x1234);
    const BtH_InquiryFilter reject = {BtH_AlwaysRejectInquiryFilter, nullptr, nullptr};
    ASSERT_EQ(BtH_RegisterInquiryFilter(&reject), 0);
    // Packets an earlier run left at the controller, which a new start resets.
    BtHHost.BtHHC.aclPktsInFlight = 3;
    BtHHost.BtHHC.lePktsInFlight = 5;
    boot();
    ASSERT_TRUE(ready());
    EXPECT_EQ(blm_count(BtHHost.BtHHC.aclPktsInFlight), 0);
    EXPECT_EQ(blm_count(BtHHost.BtHHC.lePktsInFlight), 0) << "the LE buffers all free again";
    EXPECT_EQ(BtH_GetError(nullptr), 0u);
    EXPECT_EQ(azurn_testing::k7_locked(BtH_GetLastError), 0u);
    EXPECT_EQ(BtH_Find_In_Scan_Info(peer), nullptr);
    BtH_InquiryResult r = {};
    EXPECT_EQ(BtH_InquiryResultFiltered(&r), 0);
}

TEST_F(StartUpSequence, WithoutSimplePairingOrLowEnergyTheStepsAreShorter)
{
    fake_->script(0x1003, Script::complete(kFeaturesPlain));
    boot();
    ASSERT_TRUE(ready());
    // Authentication instead of the pairing mode, no event mask, inquiry mode or EIR.
    EXPECT_EQ(azurn_testing::commands_from(*fake_, 0x1003),
              (std::vector<uint16_t>{0x1003, 0x0C20, 0x0C1A}));
    EXPECT_EQ(fake_->commands(0x0C20).at(0).params, Bytes{0x01});
    EXPECT_TRUE(testing_drivers::logged_containing("BT_HCI", "bypassing BLE init"));
}

struct ClassCase {
    Bytes host;
    Bytes read;
    bool written;
};

// One boot per process: a case each.
class ClassOfDevice : public StartUpSequence, public ::testing::WithParamInterface<ClassCase>
{
};

TEST_P(ClassOfDevice, IsWrittenOnlyWhenItDiffersAfterMasking)
{
    const ClassCase &c = GetParam();
    BtHLocalCoD = static_cast<uint32_t>(c.host[0] | c.host[1] << 8 | c.host[2] << 16);
    fake_->script(0x0C23, Script::complete(c.read));
    boot();
    ASSERT_TRUE(ready());
    const auto writes = fake_->commands(0x0C24);
    ASSERT_EQ(writes.size(), c.written ? 1u : 0u);
    if (c.written) {
        EXPECT_EQ(writes[0].params, c.host);
    }
}

INSTANTIATE_TEST_SUITE_P(StartUpSequence, ClassOfDevice,
                         ::testing::Values(ClassCase{{0x08, 0x04, 0x3E}, {0x00, 0x00, 0x00}, true},
                                           ClassCase{{0x0B, 0xE4, 0x3E}, {0x08, 0x04, 0x3E}, false},
                                           ClassCase{
                                               {0x08, 0x04, 0x3E}, {0x08, 0x05, 0x3E}, true}));

TEST_F(StartUpSequence, AMarvellControllerIsOfferedShorterAclPackets)
{
    azurn_testing::marvell_personality(*fake_);
    boot();
    ASSERT_TRUE(ready());
    EXPECT_EQ(fake_->commands(0x0C33).at(0).params,
              (Bytes{0xFD, 0x03, 0xFF, 0x2C, 0x00, 0x2C, 0x00}));
}

// The last optional command is an LE step, which only the first boot of a process takes.
TEST_F(StartUpSequence, AStandardControllerMayLackTheOptionalCommands)
{
    testing_board::in_fresh_process([this] {
        fake_->script(0x0C09, Script::fail(0x01));
        fake_->script(0x0C26, Script::command_status(0x01));
        fake_->script(0x2014, Script::command_status(0x01));
        boot();
        ASSERT_TRUE(ready());
        const auto steps = generic();
        EXPECT_EQ(std::vector<uint16_t>(steps.begin() + 4, steps.begin() + 6),
                  (std::vector<uint16_t>{0x0C09, 0x0C13}));
        EXPECT_TRUE(fake_->commands(0x0C0A).empty());
        // Information, without a source location: the controller is within its rights.
        EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Optional command 0x0c09 not supported"));
        EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Optional command 0x0c26 not supported"));
        EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Optional command 0x2014 not supported"));
        EXPECT_FALSE(testing_drivers::logged_containing("BT_HCI", "failed:"));
    });
}

TEST_F(StartUpSequence, AFailedCommandCompleteEndsTheBootWithItsStatus)
{
    fake_->script(0x0C13, Script::fail(0x12));
    boot();
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR));
    EXPECT_EQ(BtHHost.mainState.load(), BTH_MAINST_IDLE);
    EXPECT_EQ(azurn_testing::k7_locked(BtH_GetLastError), 0x00010012u);
    EXPECT_EQ(fake_->commands().back(), 0x0C13);
}

TEST_F(StartUpSequence, ACsrControllerRefusingTheInterlacedScanStillBoots)
{
    azurn_testing::CsrOptions options;
    options.inH4 = true;
    azurn_testing::FakeCsr csr(*fake_, options);
    fake_->script(0x0C47, Script::fail(0x0C));
    boot();
    ASSERT_TRUE(ready());
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_HCI", "WRITE_PAGE_SCAN_TYPE: Interlaced scan not possible"));
    EXPECT_EQ(fake_->commands(0x0C1C).size(), 1u);
}

// Tries the Reset unanswered: the next start-up event follows its guard.
milliseconds reset_guard(FakeController &fake)
{
    fake.script(0x0C03, Script::silence());
    azurn_testing::boot(fake);
    EXPECT_TRUE(fake.wait_record(azurn_testing::is_raw_sent, std::chrono::seconds(10)));
    const auto reset = azurn_testing::first_at(
        fake, [](const HciRecord &r) { return azurn_testing::is_command(r, 0x0C03); });
    const auto sync = azurn_testing::first_at(fake, azurn_testing::is_raw_sent);
    return std::chrono::duration_cast<milliseconds>(sync - reset);
}

class StartUpTimer : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;
};

TEST_F(StartUpTimer, TheFirstResetWaits500MsForACsrPart)
{
    BtHCsrInitInfo csr = {};
    BtH_SetInitInfo(BTH_INITINFO_CSR, &csr);
    FakeController fake;
    const milliseconds guard = reset_guard(fake);
    // The fake notes the Reset a little after the guard was armed.
    EXPECT_GE(guard.count(), 480);
    EXPECT_LT(guard.count(), 3000);
}

TEST_F(StartUpTimer, TheFirstResetWaits3000MsOtherwise)
{
    FakeController fake;
    EXPECT_GE(reset_guard(fake).count(), 2980);
}

// A start with its timer taken away: the test expires it by hand.
void start_without_timer()
{
    sup_k7mutex_lock();
    BtH_Init(BTH_INITEVT_START, 0, 1, nullptr);
    BtH_CancelStartUpTimer();
    sup_k7mutex_unlock();
}

void expire(uint32_t startUpEvent)
{
    sup_k7mutex_lock();
    BtH_SetModuleStartUpEvent(startUpEvent);
    BtH_TCb_HCI(SUP_MSG_TIMER_ONESHOT, 0);
    BtH_CancelStartUpTimer();
    sup_k7mutex_unlock();
}

TEST_F(StartUpTimer, SlotsAtTheCurrentSpeedAreSkipped)
{
    BtH_InitInfoHead slot0 = {}, slot2 = {};
    slot0.initialSpeed = slot2.initialSpeed = SUP_UART_SPEED_115200;
    BtH_SetInitInfo(BTH_INITINFO_ERICSSON, &slot0);
    BtH_SetInitInfo(BTH_INITINFO_CSR, &slot2);
    FakeController fake;
    fake.script(0x0C03, Script::silence());
    azurn_testing::start_stack_link(fake, UART_BT_RX_RUNNING);
    start_without_timer();
    expire(2);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "HCI:try again"));
    EXPECT_EQ(azurn_testing::start_up_event(), 1u);
    ASSERT_TRUE(fake.wait_command(0x0C03, std::chrono::seconds(5)));
    expire(2);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "HCI:unable to find manufacturer"));
    EXPECT_EQ(azurn_testing::start_up_event(), 7u);
    // Left to run: the synchronisation of start-up event 7 a second later.
    // Stamped before the timer is armed: a stamp taken after the call may come late. The
    // platform's clock counts whole milliseconds, so the delay may end up to 1 ms short.
    sup_k7mutex_lock();
    const auto armed = fake.now();
    ASSERT_EQ(BtH_ArmTimer(BtH_TCb_HCI, 1000, __FILE__, __LINE__, __func__), 1);
    sup_k7mutex_unlock();
    ASSERT_TRUE(fake.wait_record(azurn_testing::is_raw_sent, std::chrono::seconds(10)));
    EXPECT_GE(azurn_testing::first_at(fake, azurn_testing::is_raw_sent) - armed, milliseconds(999));
    EXPECT_EQ(azurn_testing::start_up_event(), 6u);
}

TEST_F(StartUpTimer, ALateExpiryIsLoggedAndIgnored)
{
    FakeController fake;
    azurn_testing::boot(fake);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    const size_t sent = fake.commands().size();
    azurn_testing::k7_locked([] {
        BtH_SetModuleStartUpEvent(0);
        BtH_TCb_HCI(SUP_MSG_TIMER_ONESHOT, 0);
    });
    EXPECT_TRUE(
        azurn_testing::logged("BT_HCI", "BtH_TCb_HCI message == TIMER1, state != BTH_MAINST_INIT"));
    EXPECT_EQ(fake.commands().size(), sent);
}

class StartUpErrors : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;
};

TEST_F(StartUpErrors, ALostLinkFailsTheStartUpAndIsReportedAfterIt)
{
    FakeController fake;
    fake.script(0x0C03, Script::silence());
    azurn_testing::boot(fake);
    BtH_HandleUartError(&BtHHost);
    EXPECT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR, 0));
    BtHHost.mainState = BTH_MAINST_READY;
    BtH_HandleUartError(&BtHHost);
    const auto notes = azurn_testing::hci_notifications();
    const std::pair<uint32_t, uint32_t> error{MKNLEVT_ERROR, BtHHost.BtHHC.transportId};
    EXPECT_EQ(notes.back(), error);
}

TEST_F(StartUpErrors, AnUnacknowledgedCommandDuringStartUpFailsTheBoot)
{
    FakeController fake;
    fake.script(0x0C03, Script::silence());
    azurn_testing::boot(fake);
    ASSERT_TRUE(fake.wait_command(0x0C03, std::chrono::seconds(5)));
    BtH_TCb_StockError(SUP_MSG_TIMER_ONESHOT, 0);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_HCI", "Error: HCI Command not acknowledged (NumPendingCmds:1 LastCmd:0x03/0x003)"));
    EXPECT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR, 0));
}

class InitInfo : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;
};

TEST_F(InitInfo, TheFirstFilledSlotIsTheOne)
{
    int five = 5, two = 2;
    EXPECT_EQ(BtH_GetInitInfo(), nullptr);
    BtH_SetInitInfo(BTH_INITINFO_TI, &five);
    EXPECT_EQ(BtH_GetInitInfo(), &five);
    BtH_SetInitInfo(BTH_INITINFO_CSR, &two);
    EXPECT_EQ(BtH_GetInitInfo(), &two);
    BtH_SetInitInfo(6, &five);
    EXPECT_EQ(BtH_InitInfo[BTH_INITINFO_TI], &five);
}

} // namespace
