/*
 * Checks how the local friendly name is stored, cut to 63 characters and sent to the controller.
 * The name outlives each call, so the steps build on one another and the null-name default has to
 * be tried first.
 */
#include "bt_hci_interface.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

class FriendlyName : public hci_bench::HciBench
{
  protected:
    void TearDown() override
    {
        // Layer state and feature bits are global and would leak into later tests.
        azurn_testing::set_layer_state(0);
        BtHHost.localFeatures[6] = 0;
        HciBench::TearDown();
    }
};

// One process: the default is given only while no name was ever set.
TEST_F(FriendlyName, IsKeptBoundedAndSentOnlyWhenTheLayerIsUp)
{
    BtK_CM_BBSetFriendlyName(nullptr);
    EXPECT_EQ(strlen(BtK_CM_BBGetFriendlyName()), 13u);
    const std::string long_name(70, 'n');
    BtK_CM_BBSetFriendlyName(long_name.c_str());
    EXPECT_EQ(std::string(BtK_CM_BBGetFriendlyName()), long_name.substr(0, 63));
    BtK_CM_BBSetFriendlyName(nullptr);
    EXPECT_EQ(std::string(BtK_CM_BBGetFriendlyName()), long_name.substr(0, 63));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Friendly Name already set"));
    EXPECT_TRUE(hci_bench::queued().empty());

    azurn_testing::set_layer_state(1);
    BtHHost.localFeatures[6] = 0x01; // extended inquiry response
    BtK_CM_BBSetFriendlyName("Mirel");
    EXPECT_EQ(hci_bench::queued_opcodes(), (std::vector<uint16_t>{0x0C13, 0x0C52}));
    // Index 4 is the first parameter byte, after the packet type, two opcode bytes and the length.
    EXPECT_EQ(hci_bench::queued()[0][4], 'M');
}

} // namespace
