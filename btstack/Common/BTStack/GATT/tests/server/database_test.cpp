#include "blp_gatt_server.h"

#include <gtest/gtest.h>

TEST(Database, Placeholder)
{
    BLP_GATT_ServerInit();
    EXPECT_EQ(BLP_GATT_API_Server_GetCurrentHandle(), 1);
}
