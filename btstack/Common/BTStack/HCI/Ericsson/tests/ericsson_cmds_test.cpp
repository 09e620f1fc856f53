/*
 * Checks the two vendor commands by the exact bytes they queue and by their effect on the host's
 * feature copy. Each expected packet is the command indicator 0x01, the opcode low byte first, the
 * parameter length and the parameters.
 */
#include "../../tests/hci_bench.h"
#include "bt_hci_ericsson.h"

namespace
{

using azurn_testing::Bytes;
using hci_bench::queued;

class EricssonCommands : public hci_bench::HciBench
{
};

TEST_F(EricssonCommands, TheScoDataPathSendsItsLowByte)
{
    BtH_Ericsson_Set_Sco_Data_Path(0x101);
    EXPECT_EQ(queued(), (std::vector<Bytes>{{0x01, 0x1D, 0xFC, 0x01, 0x01}}));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "BtH_Ericsson_Set_Sco_Data_Path 257"));
}

TEST_F(EricssonCommands, AFeatureBitIsSentAndTheLocalCopyFollows)
{
    BtHHost.localFeatures[1] = 0x01;
    BtH_Ericsson_Set_FeatureBit(1, 0, 0);
    // Byte 7, bit 7 is the highest pair accepted and sets 0x80.
    BtH_Ericsson_Set_FeatureBit(7, 7, 1);
    EXPECT_EQ(queued(), (std::vector<Bytes>{{0x01, 0x47, 0xFC, 0x03, 1, 0, 0},
                                            {0x01, 0x47, 0xFC, 0x03, 7, 7, 1}}));
    EXPECT_EQ(BtHHost.localFeatures[1], 0x00);
    EXPECT_EQ(BtHHost.localFeatures[7], 0x80);
}

TEST_F(EricssonCommands, AFeatureBitOutsideTheMaskIsRefused)
{
    const uint8_t before = BtHHost.localFeatures[0];
    // Each call puts one index at 8, the first refused value, so both limits are tested
    // separately.
    BtH_Ericsson_Set_FeatureBit(8, 0, 1);
    BtH_Ericsson_Set_FeatureBit(0, 8, 1);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(BtHHost.localFeatures[0], before);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "rt_post", "BtH_Ericsson_Set_FeatureBit: no buffer, or invalid parameters"));
}

} // namespace
