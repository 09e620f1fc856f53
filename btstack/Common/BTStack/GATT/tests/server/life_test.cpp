// The server's life cycle: init once, the built-in services at start, destruction.
#include "fake_layers.h"
#include "platform_threads.h"
#include "server_bench.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

class Life : public server_bench::FreshServer
{
};

TEST_F(Life, InitTwiceKeepsTheDatabase)
{
    ASSERT_EQ(BLP_GATT_API_Server_RegisterService(nullptr, 1, server_bench::uuid16(0x1800)), 0u);
    BLP_GATT_ServerInit();
    EXPECT_TRUE(testing_drivers::was_logged("BT_GATT", "Try to init again GATT server!"));
    EXPECT_EQ(BlpGATTServer.database.count, 1u);
    BLP_GATT_ServerDestroy();
    EXPECT_TRUE(testing_drivers::was_logged("BT_GATT", "Destroying GATT server"));
    BLP_GATT_ServerDestroy();
    EXPECT_TRUE(testing_drivers::was_logged("BT_GATT", "Try to destroy again GATT server!"));
}

TEST_F(Life, StartCreatesTheGattAndGapServices)
{
    BLP_GATT_ServerStart();
    EXPECT_EQ(
        azurn_testing::layer_calls(),
        (std::vector<std::string>{"BLS_GAPS_Server_CreateV01_00",
                                  "BLS_GAP_Server_Create Vantor_LE {0,7} 0 {0,7} 6 16 0 1024 -",
                                  "BLE_GAP_SetDeviceName Vantor_LE", "BLE_GAP_SetAppearance 0"}));
}

} // namespace
