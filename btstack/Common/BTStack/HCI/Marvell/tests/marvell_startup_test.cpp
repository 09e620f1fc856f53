/*
 * Boots the whole stack against a fake Marvell controller and checks which vendor commands the
 * start-up sends, in what order and with what parameters. A test fills the init record, registers
 * it and then boots, so the record has to be complete before the boot begins. The fake
 * controller's record of the traffic is then read back, together with the log, the UART speed and
 * the count of coexistence callbacks.
 */
#include "boot_bench.h"
#include "bt_hci_marvell.h"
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
using azurn_testing::HciRecord;

constexpr char kCalibration[] = "/data/azurnroot/cal.txt";
// At namespace scope, so that the callback can count without capturing anything. It is not reset
// between tests.
int coex_calls;

class MarvellStartUp : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    // Sets every field of the record that the flags could call for, so that the flags alone decide
    // which steps run.
    void boot(uint32_t flags, const azurn_testing::MarvellOptions &options = {})
    {
        azurn_testing::marvell_personality(*fake_, options);
        // Least significant byte first: the log shows this address as 11:22:33:44:55:66.
        fake_->set_bd_addr({0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
        record_.initialSpeed = SUP_UART_SPEED_115200;
        record_.flags = flags;
        // The record's address differs from the controller's own, so a test can tell a written
        // address from one read back.
        record_.bdAddr[0] = 0x0201;
        record_.bdAddr[1] = 0x0403;
        record_.bdAddr[2] = 0x0605;
        record_.hostSpeed = 921600;
        record_.controllerSpeed = 921600;
        record_.pcmSettings = 0x22;
        record_.scoDataPath = 1;
        snprintf(record_.calibrationFile, sizeof record_.calibrationFile, "%s", kCalibration);
        // Eight different values, 0x100 to 0x107, show up any table entry sent twice or out of
        // order.
        for (uint32_t i = 0; i < 8; ++i)
            record_.bcaTable[i] = 0x100 + i;
        record_.coexCallback = [] { ++coex_calls; };
        BtH_SetInitInfo(BTH_INITINFO_MARVELL, &record_);
        azurn_testing::open_link(*fake_);
        // The file has to exist before the boot, as the start-up reads it on the way.
        testing_drivers::platform_board().write(kCalibration, "0A 0B\n");
        azurn_testing::boot_module();
        ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    }
    std::vector<uint16_t> vendor_part() const
    {
        std::vector<uint16_t> v = azurn_testing::commands_until_generic(*fake_, 0x1001);
        // The first command is dropped; the check for an empty list keeps the iterator from
        // stepping past its end.
        return {v.begin() + (v.empty() ? 0 : 1), v.end()};
    }

    // Zeroed, so a test that does not call boot has no flag or callback set beyond its own.
    BtHMarvellInitInfo record_{};
    std::unique_ptr<FakeController> fake_ = std::make_unique<FakeController>();
};

TEST_F(MarvellStartUp, WithoutFlagsTheRevisionAndAddressThenTheEnd)
{
    boot(0);
    EXPECT_EQ(vendor_part(), (std::vector<uint16_t>{0xFC0F, 0x1009}));
    EXPECT_STREQ(BtH_Marvell_GetFirmwareRevision(), "1.2.3.p4   ROM : 5.16");
    EXPECT_TRUE(azurn_testing::logged("rt_post", "BDAddr: 11:22:33:44:55:66"));
    // The end step comes 10 ms after the address, then the generic steps 10 ms later; each
    // timer counts whole milliseconds, so each may fire up to 1 ms short of its delay.
    const auto answered = azurn_testing::first_at(*fake_, [](const HciRecord &r) {
        // In a command-complete packet the opcode stands at bytes 4 and 5, low byte first, so 09
        // 10 is the reply to 0x1009. The size test must come first, as shorter packets are
        // recorded too.
        return r.dir == HciRecord::Dir::FromController && r.bytes.size() > 5 &&
               r.bytes[4] == 0x09 && r.bytes[5] == 0x10;
    });
    const auto generic = azurn_testing::first_at(
        *fake_, [](const HciRecord &r) { return azurn_testing::is_command(r, 0x0C23); });
    // Two waits of 10 ms, each allowed to be 1 ms short, leave 18 ms.
    EXPECT_GE(generic - answered, std::chrono::milliseconds(18));
    EXPECT_EQ(BtHMarvellInitStep, 0u);
}

TEST_F(MarvellStartUp, EveryFlagInOrder)
{
    boot(BTH_INITFLAG_MARVELL_WRITE_BDADDR | BTH_INITFLAG_MARVELL_CALIBRATION |
         BTH_INITFLAG_MARVELL_CHANGE_SPEED | BTH_INITFLAG_MARVELL_PCM |
         BTH_INITFLAG_MARVELL_COEX_CALLBACK | BTH_INITFLAG_MARVELL_COEX_REGISTER |
         BTH_INITFLAG_MARVELL_COEX_COMMAND | BTH_INITFLAG_MARVELL_BCA_MODE |
         BTH_INITFLAG_MARVELL_BCA_CONTROL | BTH_INITFLAG_MARVELL_BCA_ANTENNA |
         BTH_INITFLAG_MARVELL_BCA_TABLE);
    // The order matters: calibration and address go out before the reset 0x0C03, and the register
    // writes after it. The eight table entries follow as eight more 0xFC02 commands.
    std::vector<uint16_t> want{0xFC61, 0xFC22, 0x0C03, 0xFC4E, 0xFC02, 0xFC02, 0xFC02, 0xFC02};
    want.insert(want.end(), 8, 0xFC02);
    want.insert(want.end(), {0xFC0F, 0xFC60, 0x1009, 0xFC09, 0xFC07, 0xFC1D});
    EXPECT_EQ(vendor_part(), want);
    EXPECT_EQ(coex_calls, 1);
    // The two bytes of the file follow the four header bytes, and zeros fill the rest up to 176.
    Bytes calibration{0x00, 0x01, 0x02, 0xAC, 0x0A, 0x0B};
    calibration.resize(176, 0);
    EXPECT_EQ(fake_->commands(0xFC61)[0].params, calibration);
    const Bytes address = fake_->commands(0xFC22)[0].params;
    // The address command has a fixed length of 255 bytes: FE, the address length 06, the six
    // bytes, then filler.
    ASSERT_EQ(address.size(), 255u);
    EXPECT_EQ(Bytes(address.begin(), address.begin() + 9),
              (Bytes{0xFE, 0x06, 1, 2, 3, 4, 5, 6, 0}));
    const auto writes = fake_->commands(0xFC02);
    EXPECT_EQ(writes[0].params, (Bytes{0x38, 0xA7, 0x00, 0x80, 0x48, 0x14, 0x00, 0x00}));
    // The last register write is table entry 8: address 0x8000A7A8 and value 0x107, both low byte
    // first.
    EXPECT_EQ(writes.back().params, (Bytes{0xA8, 0xA7, 0x00, 0x80, 0x07, 0x01, 0x00, 0x00}));
    // 921600 is 0x000E1000, sent low byte first. The UART itself must have changed as well, which
    // the next check covers.
    EXPECT_EQ(fake_->commands(0xFC09)[0].params, (Bytes{0x00, 0x10, 0x0E, 0x00}));
    EXPECT_EQ(uart_bt_get_speed(), 921600u);
    EXPECT_EQ(fake_->commands(0xFC07)[0].params, Bytes{0x22});
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Marvell Init: BT Cal: /data/azurnroot/cal.txt"));
    EXPECT_TRUE(
        azurn_testing::logged("rt_post", "Marvell Init: BT Coex BCA Table 8 [0x8000A7A8]=0x107"));
}

TEST_F(MarvellStartUp, AMissingCalibrationFileOnlySkipsCalibration)
{
    // Does its own set-up, because boot would put the valid path back into the record.
    snprintf(record_.calibrationFile, sizeof record_.calibrationFile, "/data/none.txt");
    azurn_testing::marvell_personality(*fake_);
    record_.flags = BTH_INITFLAG_MARVELL_CALIBRATION;
    BtH_SetInitInfo(BTH_INITINFO_MARVELL, &record_);
    azurn_testing::boot(*fake_);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    // The write 0xFC61 is missing, but the read-back 0xFC60 still goes out and the start-up
    // finishes.
    EXPECT_EQ(vendor_part(), (std::vector<uint16_t>{0xFC0F, 0xFC60, 0x1009}));
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "Invalid calibration file"));
}

} // namespace
