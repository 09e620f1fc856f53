#include "../../tests/hci_bench.h"
#include "bt_hci_ti.h"
#include "bt_hci_vendors.h"
#include "ti_scripts.h"

namespace
{

using azurn_testing::Bytes;
using hci_bench::queued;

class TiDriver : public hci_bench::HciBench
{
  protected:
    void SetUp() override
    {
        HciBench::SetUp();
        BtH_SetInitInfo(BTH_INITINFO_TI, &record_);
    }
    void TearDown() override
    {
        BtH_SetInitInfo(BTH_INITINFO_TI, nullptr);
        BtH_TI_StopInitScript();
        HciBench::TearDown();
    }
    BtHTIInitInfo record_{};
    ti_testing::BuiltInScripts scripts_;
};

const uint8_t kTwoRecords[] = {0x37, 0xFE, 2, 0xAA, 0xBB, 0x03, 0xFF, 6, 1, 2, 3, 4, 5, 6};

TEST_F(TiDriver, ATwoRecordScriptSendsTwoCommands)
{
    WL18SP39InitPatchData = kTwoRecords;
    WL18SP39InitPatchDataSize = sizeof kTwoRecords;
    EXPECT_EQ(BtH_TI_LoadInitScript(BTH_TI_SCRIPT_WL18), 0u);
    EXPECT_FALSE(azurn_testing::logged("rt_post", "LoadInitScript END"));
    EXPECT_EQ(BtH_TI_LoadInitScript(BTH_TI_SCRIPT_WL18), 1u);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "LoadInitScript START (Type 4)"));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "LoadInitScript END"));
    EXPECT_EQ(queued(), (std::vector<Bytes>{{0x01, 0x37, 0xFE, 2, 0xAA, 0xBB},
                                            {0x01, 0x03, 0xFF, 6, 1, 2, 3, 4, 5, 6}}));
}

TEST_F(TiDriver, ARecordRunningPastTheEndStopsTheScript)
{
    const uint8_t bad[] = {0x37, 0xFE, 2, 0xAA, 0xBB, 0x03, 0xFF, 7, 1, 2};
    WL127SP212InitPatchData = bad;
    WL127SP212InitPatchDataSize = sizeof bad;
    EXPECT_EQ(BtH_TI_LoadInitScript(BTH_TI_SCRIPT_WL127), 0u);
    EXPECT_EQ(BtH_TI_LoadInitScript(BTH_TI_SCRIPT_WL127), 1u);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "Invalid patch"));
    EXPECT_EQ(queued().size(), 1u);
    // The player is idle again: the next call starts over.
    EXPECT_EQ(BtH_TI_LoadInitScript(BTH_TI_SCRIPT_WL127), 0u);
    EXPECT_EQ(queued().size(), 2u);
}

TEST_F(TiDriver, ScriptsItCannotPlaySendNothing)
{
    EXPECT_EQ(BtH_TI_LoadInitScript(BTH_TI_SCRIPT_WBS), 0u);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "rt_post", "WBS Not supported (AZURN_SUPPORT_WIDEBANDSPEECH not defined)"));
    EXPECT_EQ(BtH_TI_LoadInitScript(9), 0u);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Unsupported TI Init Script Type (9)"));
    // The built-in BLE script is empty: played at once.
    EXPECT_EQ(BtH_TI_LoadInitScript(BTH_TI_SCRIPT_WL127_BLE), 1u);
    EXPECT_TRUE(queued().empty());
}

TEST_F(TiDriver, Wl8ChannelsBecomeFrequencies)
{
    struct Case {
        uint8_t channel;
        uint16_t frequency;
    };
    for (const Case &c :
         {Case{39, 2480}, Case{40, 2403}, Case{0xFF, 0xFFFF}, Case{0, 2402}, Case{78, 2479}}) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(BtH_TI_ChannelFrequency(c.channel), c.frequency);
    }
    record_.chip = BTH_TI_CHIP_WL8;
    BtH_TI_DRPb_Tester_Con_RX(39, 1);
    EXPECT_EQ(queued(), (std::vector<Bytes>{{0x01, 0xCB, 0xFD, 3, 0xB0, 0x09, 1}}));
}

TEST_F(TiDriver, TesterCommandsOnOtherChips)
{
    record_.chip = 7;
    BtH_TI_DRPb_Tester_Con_RX(5, 1);
    BtH_TI_DRPb_Tester_Con_TX(1, 2, 3, 4, 0x08070605, 0x0C0B0A09);
    EXPECT_EQ(queued(),
              (std::vector<Bytes>{{0x01, 0x17, 0xFD, 2, 5, 1},
                                  {0x01, 0x03, 0x0C, 0},
                                  {0x01, 0x84, 0xFD, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                                  {0x01, 0x01, 0xFF, 6, 0x0C, 0x18, 0x19, 0x00, 0x01, 0x01}}));
}

TEST_F(TiDriver, Wl8TesterHalvesThePower)
{
    record_.chip = BTH_TI_CHIP_WL8;
    BtH_TI_DRPb_Tester_Packet_TX_RX(1, 0, 40, 4, 5, 0x0706, 18, 9, 0x0B0A);
    EXPECT_EQ(queued(), (std::vector<Bytes>{{0x01, 0xCC, 0xFD, 14, 4, 1, 0x62, 0x09, 0x63, 0x09, 5,
                                             0, 0x06, 0x07, 9, 9, 0x0A, 0x0B}}));
    EXPECT_TRUE(
        testing_drivers::logged_containing("BT_LOG", "BtH_TI_WL8_DRPb_Tester_Packet_TX_RX:") &&
        testing_drivers::logged_containing("BT_LOG", "(powerLevel <= 7)"));
}

TEST_F(TiDriver, TheBerMeterResult)
{
    const uint8_t r[11] = {1, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
    BtHTISpecificCmdComplete(0xFD13, 0, r, 10);
    EXPECT_TRUE(
        testing_drivers::logged_containing("rt_post", "Invalid length for command response"));
    BtHTISpecificCmdComplete(0xFD13, 0, r, 11);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Finished at least first test = 1"));
    EXPECT_TRUE(
        azurn_testing::logged("rt_post", "Number of packet received in current measurment = 16"));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Total bits counted = 256"));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Number of bits error found = 5"));
}

TEST_F(TiDriver, BerMeterStartSendsTheAddressMostSignificantFirst)
{
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    BtH_TI_DRPb_BER_Meter_Start(0xA, address, 0xB, 0xC, 0x0201, 0x0403, 0x0605, 0xD);
    EXPECT_EQ(queued(), (std::vector<Bytes>{{0x01, 0x8B, 0xFD, 17, 0xA, 0, 6, 5, 4, 3,  2,
                                             1,    0xB,  0xC,  1,  2,   3, 4, 5, 6, 0xD}}));
}

} // namespace
