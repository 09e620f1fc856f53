#include "boot_bench.h"
#include "bt_hci_ti.h"
#include "fake_controller_vendors.h"
#include "stack_log.h"
#include "ti_scripts.h"

#include "ozl/sup_uart.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::FakeController;
using azurn_testing::TiOptions;

class TiStartUp : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    void boot(uint32_t flags, const TiOptions &options, bool with_record = true)
    {
        azurn_testing::ti_personality(*fake_, options);
        fake_->set_bd_addr({0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
        record_.initialSpeed = SUP_UART_SPEED_115200;
        record_.flags = flags;
        record_.bdAddr[0] = 0x0201;
        record_.bdAddr[1] = 0x0403;
        record_.bdAddr[2] = 0x0605;
        record_.speed = 3000000;
        if (with_record)
            BtH_SetInitInfo(BTH_INITINFO_TI, &record_);
        azurn_testing::boot(*fake_);
    }
    std::vector<uint16_t> vendor_part() const
    {
        return azurn_testing::commands_until_generic(*fake_, 0xFE1F);
    }
    static TiOptions loaded(uint8_t chip)
    {
        TiOptions o;
        o.systemStatus[0] = chip;
        o.patchVersion = {0, 0, 0, 0, 0, 0, 2, 1, 7, 0};
        return o;
    }

    BtHTIInitInfo record_{};
    ti_testing::BuiltInScripts scripts_;
    std::unique_ptr<FakeController> fake_ = std::make_unique<FakeController>();
};

TEST_F(TiStartUp, APatchAlreadyLoadedGoesStraightToTheAddressAndCodec)
{
    boot(0, loaded(7));
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    EXPECT_EQ(vendor_part(), (std::vector<uint16_t>{0xFE1F, 0xFF22, 0x1009, 0xFD06, 0xFD55}));
    EXPECT_EQ(record_.chip, 7);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Software 7.2 chip rev 3 mode 4"));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Init Patch 2.1.7 already loaded"));
    const Bytes codec = fake_->commands(0xFD06)[0].params;
    ASSERT_EQ(codec.size(), 34u);
    EXPECT_EQ(Bytes(codec.begin() + 3, codec.begin() + 7), (Bytes{0x40, 0x1F, 0x00, 0x00}));
    EXPECT_EQ(fake_->commands(0xFD55)[0].params,
              (Bytes{0x46, 0x46, 0x02, 0x07, 0x02, 0x01, 0x01, 0xFF, 0xFF}));
    EXPECT_EQ(BtHTIInitStep, 0u);
}

TEST_F(TiStartUp, AWl8ChipIsCappedAt921600BeforeItsScriptAndGetsTheRecordSpeedAfter)
{
    TiOptions o;
    o.systemStatus[0] = BTH_TI_CHIP_WL8;
    boot(BTH_INITFLAG_TI_CHANGE_SPEED | BTH_INITFLAG_TI_WRITE_BDADDR, o);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    // The built-in script is empty: no record goes out.
    EXPECT_EQ(vendor_part(), (std::vector<uint16_t>{0xFE1F, 0xFF22, 0xFF36, 0xFC06, 0x1009, 0xFF36,
                                                    0xFD06, 0xFF01, 0xFD55}));
    const auto speeds = fake_->commands(0xFF36);
    EXPECT_EQ(speeds[0].params, (Bytes{0x00, 0x10, 0x0E, 0x00}));
    EXPECT_EQ(speeds[1].params, (Bytes{0xC0, 0xC6, 0x2D, 0x00}));
    EXPECT_EQ(uart_bt_get_speed(), 3000000u);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Changing speed to 921600"));
    EXPECT_EQ(fake_->commands(0xFC06)[0].params, (Bytes{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(fake_->commands(0xFF01)[0].params, (Bytes{0xE4, 0x69, 0x08, 0x20, 0x40, 0x00}));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "LoadInitScript END"));
}

TEST_F(TiStartUp, OtherChipsPlayTheInitAndBleScripts)
{
    static const uint8_t script[] = {0x37, 0xFE, 2, 0xAA, 0xBB};
    static const uint8_t ble[] = {0x03, 0xFF, 1, 0xCC};
    WL127SP212InitPatchData = script;
    WL127SP212InitPatchDataSize = sizeof script;
    WL127SP212BLEInitPatchData = ble;
    WL127SP212BLEInitPatchDataSize = sizeof ble;
    fake_->script(0xFE37, azurn_testing::Script::complete());
    fake_->script(0xFF03, azurn_testing::Script::complete());
    boot(0, TiOptions{});
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    EXPECT_EQ(vendor_part(),
              (std::vector<uint16_t>{0xFE1F, 0xFF22, 0xFE37, 0xFF03, 0x1009, 0xFD06, 0xFD55}));
    EXPECT_EQ(fake_->commands(0xFE37)[0].params, (Bytes{0xAA, 0xBB}));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "BLE Patch loading"));
}

TEST_F(TiStartUp, AShortSystemStatusLeavesTheChipUnknown)
{
    TiOptions o = loaded(BTH_TI_CHIP_WL8);
    o.systemStatus = {BTH_TI_CHIP_WL8, 1};
    boot(0, o);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    EXPECT_EQ(record_.chip, BTH_TI_CHIP_UNKNOWN);
    // Not a WL8 chip: no LMP version register write.
    EXPECT_TRUE(fake_->commands(0xFF01).empty());
}

TEST_F(TiStartUp, WithoutARecordTheStartUpFails)
{
    boot(0, TiOptions{}, false);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR));
    EXPECT_TRUE(
        testing_drivers::logged_containing("rt_post", "TI controller without an init record"));
    EXPECT_TRUE(fake_->commands(0xFE1F).empty());
}

} // namespace
