// The server's life cycle: init once, destruction (its start: the built-in services' tests).
#include "platform_threads.h"
#include "server_bench.h"

#include <gtest/gtest.h>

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

} // namespace
