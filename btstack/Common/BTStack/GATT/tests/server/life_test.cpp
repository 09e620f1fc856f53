// The server's life cycle: init once, destruction (its start: the built-in services' tests).
#include "platform_threads.h"
#include "scoped_record.h"
#include "server_bench.h"

#include <gtest/gtest.h>

namespace
{

// Adds nothing to FreshServer but a name for the tests. They call init and destroy directly and
// judge the outcome by what survives in the server's state, by the logged lines and by the record
// registered with ATT. A repeated init or destroy is expected to leave a log line and change
// nothing else that is checked.
class Life : public server_bench::FreshServer
{
};

TEST_F(Life, InitTwiceKeepsTheDatabase)
{
    // The service is a marker: a second init that reset the database would bring the count below
    // 1.
    ASSERT_EQ(BLP_GATT_API_Server_RegisterService(nullptr, 1, server_bench::uuid16(0x1800)), 0u);
    BLP_GATT_ServerInit();
    EXPECT_TRUE(testing_drivers::was_logged("BT_GATT", "Try to init again GATT server!"));
    EXPECT_EQ(BlpGATTServer.database.count, 1u);
    BLP_GATT_ServerDestroy();
    EXPECT_TRUE(testing_drivers::was_logged("BT_GATT", "Destroying GATT server"));
    BLP_GATT_ServerDestroy();
    EXPECT_TRUE(testing_drivers::was_logged("BT_GATT", "Try to destroy again GATT server!"));
}

TEST_F(Life, InitRegistersTheServersEntryPointsWithAtt)
{
    // Init on a running server is ignored, so the server must be destroyed before init can
    // register anything.
    BLP_GATT_ServerDestroy();
    // With a null record in place first, a non-null one below must come from the init that
    // follows.
    azurn_testing::ScopedRecord<BT_ATT_GATT_SERVER> none{Bt_ATT_RegisterGattServer,
                                                         Bt_ATT_GattServer, nullptr};
    BLP_GATT_ServerInit();
    const BT_ATT_GATT_SERVER *s = Bt_ATT_GattServer();
    ASSERT_NE(s, nullptr);
    // Members are compared one by one, because two handlers of the same signature could be swapped
    // without the compiler noticing.
    EXPECT_EQ(s->connect, BLP_GATT_Server_ConnectCb);
    EXPECT_EQ(s->disconnect, BLP_GATT_Server_DisconnectCb);
    EXPECT_EQ(s->newMTUNegotiated, BLP_GATT_Server_newMTUNegotiated);
    EXPECT_EQ(s->exchangeMTURequest, BLP_GATT_Server_ExchangeMTURequest);
    EXPECT_EQ(s->findInformationRequest, BLP_GATT_Server_FindInformationRequest);
    EXPECT_EQ(s->findByTypeValueRequest, BLP_GATT_Server_FindByTypeValueRequest);
    EXPECT_EQ(s->readByTypeRequest, BLP_GATT_Server_ReadByTypeRequest);
    EXPECT_EQ(s->readRequest, BLP_GATT_Server_ReadRequest);
    EXPECT_EQ(s->readBlobRequest, BLP_GATT_Server_ReadBlobRequest);
    EXPECT_EQ(s->readMultipleRequest, BLP_GATT_Server_ReadMultipleRequest);
    EXPECT_EQ(s->readByGroupTypeRequest, BLP_GATT_Server_ReadByGroupTypeRequest);
    EXPECT_EQ(s->writeRequest, BLP_GATT_Server_WriteRequest);
    EXPECT_EQ(s->prepareWriteRequest, BLP_GATT_Server_PrepareWriteRequest);
    EXPECT_EQ(s->executeWriteRequest, BLP_GATT_Server_ExecuteWriteRequest);
    EXPECT_EQ(s->handleValueConfirmation, BLP_GATT_Server_HandleValueConfirmation);
    EXPECT_EQ(s->writeCommandRequest, BLP_GATT_Server_WriteCommandRequest);
    EXPECT_EQ(s->signedWriteCommandRequest, BLP_GATT_Server_SignedWriteCommandRequest);
}

} // namespace
