/*
 * These tests boot the Bluetooth stack against a fake controller and check the Infineon vendor
 * driver by the commands the fake receives, the log, and the init event that is reported. The
 * fixture holds the init-information record and the fake; boot() gives the fake its Infineon
 * behaviour, registers the record and only then starts the stack. The first tests follow the
 * command sequence and the BD data block, the next ones the failures, and the last two the moment
 * at which the controller announces itself. Those two and the wrong-completion test do the steps
 * of boot() by hand, because they need to script the fake in between.
 */
#include "boot_bench.h"
#include "bt_hci_infineon.h"
#include "fake_controller_vendors.h"
#include "stack_log.h"

#include "ozl/sup_uart.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::FakeController;
using azurn_testing::InfineonOptions;
using azurn_testing::start_up_event;

constexpr uint32_t kFast = 921600;

class InfineonStartUp : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    void SetUp() override
    {
        // The two speeds differ, so a test can tell from the UART's final speed whether the change
        // took place.
        record_.initialSpeed = SUP_UART_SPEED_115200;
        record_.hostSpeed = kFast;
        record_.speedCode = 0x0B;
        BtH_Infineon_SetBluetoothConfig(0, 0, 0, 0, 0, 1, 1);
        fake_->set_bd_addr({0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
    }
    void boot(uint32_t flags, const InfineonOptions &options = {})
    {
        // The record is registered by address, so later changes the driver makes to it, such as
        // the chip or a flag, can be read back from record_.
        azurn_testing::infineon_personality(*fake_, options);
        record_.flags = flags;
        BtH_SetInitInfo(BTH_INITINFO_INFINEON, &record_);
        azurn_testing::boot(*fake_);
    }
    // The commands after the manufacturer was read, up to the first generic step.
    std::vector<uint16_t> vendor_part(uint16_t from = 0xFC11) const
    {
        return azurn_testing::commands_until_generic(*fake_, from);
    }
    // BD data as the controller holds it after an earlier write: the edit changes nothing.
    Bytes settled_bd_data()
    {
        // Despite its name the array is not all zeros: it opens with the address that SetUp gives
        // the fake, and only the remaining bytes are zero.
        uint8_t zeros[BTH_INFINEON_BD_DATA_BYTES] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
        memcpy(BtHHost.localAddress, zeros, 6);
        // No start-up has run at this point, so the chip that BtH_InfineonEDR_BuildBDData finds in
        // the record has to be filled in by hand.
        record_.chip = BTH_INFINEON_CHIP_8763;
        uint8_t settled[BTH_INFINEON_BD_DATA_BYTES];
        BtH_InfineonEDR_BuildBDData(&record_, zeros, settled);
        return Bytes(settled, settled + sizeof settled);
    }

    BtHInfineonInitInfo record_{};
    std::unique_ptr<FakeController> fake_ = std::make_unique<FakeController>();
};

TEST_F(InfineonStartUp, InManufacturerModeWithSpeedChangeBdDataWriteAndExit)
{
    boot(BTH_INITFLAG_INFINEON_CHANGE_SPEED | BTH_INITFLAG_INFINEON_PATCH);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    // 0xFC11 brackets the vendor work: the speed change (0xFC06) and the BD data read and write
    // (0xFC30, 0xFC2F) lie between its two uses, and 0x1001 and 0xFC04 follow the exit.
    EXPECT_EQ(vendor_part(), (std::vector<uint16_t>{0xFC11, 0xFC06, 0xFC05, 0xFC30, 0xFC2F, 0xFC11,
                                                    0x1001, 0xFC04}));
    const auto modes = fake_->commands(0xFC11);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].params, (Bytes{1, 0}));
    // The built-in patch is empty: nothing goes down and the patch stays disabled.
    EXPECT_EQ(modes[1].params, (Bytes{0, 1}));
    EXPECT_TRUE(fake_->commands(0xFC8E).empty());
    EXPECT_EQ(fake_->commands(0xFC06)[0].params, Bytes{0x0B});
    EXPECT_EQ(fake_->commands(0xFC2F)[0].params.size(), 58u);
    EXPECT_EQ(fake_->commands(0xFC04)[0].params,
              (Bytes{0x00, 0x11, 0x20, 1, 0, 0x10, 0, 0x00, 0x01}));
    EXPECT_EQ(record_.chip, BTH_INFINEON_CHIP_8763);
    EXPECT_EQ(uart_bt_get_speed(), kFast);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Infineon patch selected for 8763"));
    EXPECT_TRUE(
        azurn_testing::logged("rt_post", "Infineon Patch: Null pointer : Patch not enabled"));
    EXPECT_EQ(BtHInfineonInitStep, 1u);
}

// With no flags set there is no 0xFC06, and because the block read by 0xFC30 already equals the
// edited one, 0xFC2F is missing from the list too.
TEST_F(InfineonStartUp, AnUnchangedBlockIsNotWritten)
{
    InfineonOptions options;
    options.bdData = settled_bd_data();
    boot(0, options);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    EXPECT_EQ(vendor_part(),
              (std::vector<uint16_t>{0xFC11, 0xFC05, 0xFC30, 0xFC11, 0x1001, 0xFC04}));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "same INFINEON_BD_DATA, do not update ..."));
}

// Same settled block as in the previous test, but the force flag overrides the comparison: exactly
// one write goes out, carrying the bytes that were read.
TEST_F(InfineonStartUp, AForcedBlockIsWrittenUnchanged)
{
    InfineonOptions options;
    options.bdData = settled_bd_data();
    boot(BTH_INITFLAG_INFINEON_FORCE_WRITE_BDDATA, options);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    ASSERT_EQ(fake_->commands(0xFC2F).size(), 1u);
    EXPECT_EQ(fake_->commands(0xFC2F)[0].params, options.bdData);
}

TEST_F(InfineonStartUp, AWrongCompletionAtTheBdDataStepEndsTheStartUp)
{
    azurn_testing::infineon_personality(*fake_);
    fake_->script(0xFC30, azurn_testing::Script::handle(
                              [](FakeController &f, const azurn_testing::HciCommand &) {
                                  // Status 0 and 58 parameter bytes make the answer look like a
                                  // success; only the opcode, 0xFC31 instead of 0xFC30, is wrong.
                                  f.complete(0xFC31, 0, Bytes(58, 0));
                              }));
    record_.flags = 0;
    BtH_SetInitInfo(BTH_INITINFO_INFINEON, &record_);
    azurn_testing::boot(*fake_);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR));
    EXPECT_TRUE(testing_drivers::logged_containing(
        "rt_post", "Response received is not INFINEON_READ_BD_DATA"));
    // No write may follow, since the block it would be built from was never accepted.
    EXPECT_TRUE(fake_->commands(0xFC2F).empty());
    EXPECT_EQ(BtHInfineonInitStep, 1u);
}

// 0xFC05 is the command after the speed change in the full sequence, so its absence shows that the
// start-up stopped at the failed event.
TEST_F(InfineonStartUp, AFailedSpeedChangeEventEndsTheStartUp)
{
    InfineonOptions options;
    options.eventStatus = 0x0C;
    boot(BTH_INITFLAG_INFINEON_CHANGE_SPEED, options);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR));
    EXPECT_TRUE(fake_->commands(0xFC05).empty());
}

TEST_F(InfineonStartUp, ASilentControllerAfterTheSpeedChangeEndsTheBoot)
{
    InfineonOptions options;
    options.silent = true;
    boot(BTH_INITFLAG_INFINEON_CHANGE_SPEED, options);
    // Nothing arrives that could report the failure, so the wait for the error gets its own limit,
    // 15000, instead of the default.
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR, 15000));
    EXPECT_TRUE(fake_->commands(0xFC05).empty());
    // The driver is ready for the next start-up.
    EXPECT_EQ(BtHInfineonInitStep, 1u);
}

TEST_F(InfineonStartUp, TheStartUpEventBeforeTheFirstResetMarksTheRecord)
{
    azurn_testing::infineon_personality(*fake_);
    record_.flags = 0;
    BtH_SetInitInfo(BTH_INITINFO_INFINEON, &record_);
    azurn_testing::open_link(*fake_);
    // Deaf until announced: the announcement, not the 200 ms tick, sends the first Reset.
    fake_->script(0x0C03, azurn_testing::Script::silence());
    // The silence for 0x0C03 must be scripted before this call; otherwise the fake could answer
    // the first Reset by itself.
    azurn_testing::boot_module();
    // Still 0 here, which confirms that the announcement below comes before the start-up has moved
    // on.
    ASSERT_EQ(start_up_event(), 0u);
    azurn_testing::infineon_announce(*fake_, BTH_INFINEON_EVT_STARTUP);
    ASSERT_TRUE(fake_->wait_command(0x0C03, std::chrono::milliseconds(5000)));
    fake_->complete(0x0C03, 0);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    EXPECT_NE(record_.flags & BTH_INITFLAG_INFINEON_STARTUP_EVENT, 0u);
    // The Reset is followed by the version read 0x1001, so here the early event only sets the flag
    // in the record and the generic steps still come before the driver.
    EXPECT_EQ(vendor_part(0x0C03).front(), 0x0C03);
    EXPECT_EQ(vendor_part(0x0C03)[1], 0x1001);
}

TEST_F(InfineonStartUp, TheStartUpEventAfterTheFirstResetChoosesTheDriverAtOnce)
{
    azurn_testing::infineon_personality(*fake_);
    record_.flags = 0;
    BtH_SetInitInfo(BTH_INITINFO_INFINEON, &record_);
    fake_->script(0x0C03, azurn_testing::Script::silence());
    azurn_testing::boot(*fake_);
    ASSERT_TRUE(fake_->wait_command(0x0C03, std::chrono::milliseconds(5000)));
    // The announcement has to meet a start-up that is already waiting for its Reset, so the test
    // holds until the event value is 7.
    ASSERT_TRUE(testing_board::eventually([] { return start_up_event() == 7; }));
    azurn_testing::infineon_announce(*fake_, BTH_INFINEON_EVT_STARTUP);
    // Waiting for 8 makes sure the announcement was handled before the Reset completes; without it
    // the completion could be taken first and the generic path chosen.
    ASSERT_TRUE(testing_board::eventually([] { return start_up_event() == 8; }));
    fake_->complete(0x0C03, 0);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    // No version read before the driver: the Reset's completion runs its first step.
    EXPECT_EQ(vendor_part(0x0C03)[1], 0xFC11);
}

} // namespace
