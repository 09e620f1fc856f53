/*
 * Exercises the delivery of notifications and indications to registered callbacks, and the
 * procedure that writes the configuration descriptor to switch them on or off. Requests go to a
 * scripted server and their results reach the bench's recorder, while values the server pushes
 * reach on_delivery and collect in deliveries(). The two lists are kept apart so that a test can
 * tell a finished procedure from an incoming value. The list of deliveries outlives a test, so
 * SetUp empties it.
 */
#include "client_bench.h"

namespace
{

using azurn_testing::cat;
using client_bench::Bytes;
using client_bench::kUser;
using client_bench::le16;
using client_bench::record;
using client_bench::uuid16;

// What the notification callback received, apart from the procedure results.
std::vector<BLP_GATT_CLIENT_RESULT> &deliveries()
{
    // A function-local static, because the callback is a plain function and has no fixture to
    // store into.
    static std::vector<BLP_GATT_CLIENT_RESULT> d;
    return d;
}
uint32_t on_delivery(uint16_t, BLP_GATT_CLIENT_RESULT *result)
{
    deliveries().push_back(*result);
    return 0;
}

class ClientNotifications : public client_bench::ClientBench
{
  protected:
    void SetUp() override
    {
        ClientBench::SetUp();
        // Comes before the table is filled and before any request, as the tests compare the sent
        // PDUs exactly.
        settle_mtu();
        deliveries().clear();
        server_.characteristic(0x0011, 0x32, le16(0x2A37), {0});
        server_.attribute(0x0013, le16(0x2901), {});
        server_.attribute(0x0014, le16(0x2902), {0, 0});
    }
    // Must match the table built in SetUp: declaration 0x11, value 0x12, last descriptor 0x14.
    // Properties 0x32 are read (0x02), notify (0x10) and indicate (0x20).
    const BLP_GATT_CLIENT_CHARACTERISTIC heartRate_{uuid16(0x2A37), 0x0012, 0x0011, 0x0014, 0x32};
};

TEST_F(ClientNotifications, EnablingFindsTheDescriptorWritesItAndDeliversNotifications)
{
    // A descriptor handle of 0xFFFF means not known yet. The return value 112 only says that the
    // procedure has started; its outcome comes through the callback.
    ASSERT_EQ(BLP_GATT_API_Client_EnableCharacteristicNotifications(
                  kUser, &heartRate_, 0xFFFF, 1, 0, client_bench::record, on_delivery, 5),
              112u);
    // The search runs from the handle after the value, 0x13, to the end handle 0x14. It passes
    // over the 0x2901 descriptor and writes 0x0001 to the 0x2902 one.
    EXPECT_EQ(run(), (std::vector<Bytes>{{0x04, 0x13, 0, 0x14, 0}, {0x12, 0x14, 0, 0x01, 0x00}}));
    const auto r = got();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 81u);
    EXPECT_EQ(r[0].procedure, 21u);
    EXPECT_EQ(r[0].context, 5u);
    EXPECT_EQ(r[0].data.configuration.handle, 0x14);
    EXPECT_EQ(r[0].data.configuration.value, 1);
    deliver({0x1B, 0x12, 0, 0x55, 0x66});
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].status, 81u);
    EXPECT_EQ(deliveries()[0].procedure, 17u);
    // The 5 given to the enable call belongs to that procedure alone; a delivery carries context
    // 0.
    EXPECT_EQ(deliveries()[0].context, 0u);
    EXPECT_EQ(deliveries()[0].data.handleValue.handle, 0x12);
    EXPECT_EQ(
        Bytes(deliveries()[0].data.handleValue.value, deliveries()[0].data.handleValue.value + 2),
        (Bytes{0x55, 0x66}));
    // Known now: written directly; disabling frees the entry.
    ASSERT_EQ(BLP_GATT_API_Client_EnableCharacteristicNotifications(
                  kUser, &heartRate_, 0x14, 0, 0, client_bench::record, nullptr, 0),
              112u);
    EXPECT_EQ(run(), (std::vector<Bytes>{{0x12, 0x14, 0, 0x00, 0x00}}));
    EXPECT_EQ(got().back().status, 81u);
    // The same handle as before, but its entry is gone, so the count of deliveries stays at one.
    deliver({0x1B, 0x12, 0, 0x55});
    EXPECT_EQ(deliveries().size(), 1u);
}

TEST_F(ClientNotifications, PropertiesAreCheckedOnlyWhenEnabling)
{
    // Properties 0x02 allow reading only, so both kinds of enabling are refused with 116 before a
    // PDU is queued.
    const BLP_GATT_CLIENT_CHARACTERISTIC readOnly{uuid16(0x2A00), 0x12, 0x11, 0x14, 0x02};
    EXPECT_EQ(BLP_GATT_API_Client_EnableCharacteristicNotifications(
                  kUser, &readOnly, 0x14, 1, 1, client_bench::record, nullptr, 0),
              116u);
    EXPECT_EQ(BLP_GATT_API_Client_EnableCharacteristicNotifications(
                  kUser, &readOnly, 0x14, 1, 0, client_bench::record, nullptr, 0),
              116u);
    EXPECT_TRUE(drained().empty());
    // The 0 after the descriptor handle asks for disabling, which is accepted without the notify
    // or indicate property.
    EXPECT_EQ(BLP_GATT_API_Client_EnableCharacteristicNotifications(
                  kUser, &readOnly, 0x14, 0, 1, client_bench::record, nullptr, 0),
              112u);
    run();
    // Nothing was registered: the descriptor is written all the same, with 85.
    EXPECT_EQ(got().back().status, 85u);
}

TEST_F(ClientNotifications, ANotificationDuringALongReadLeavesItsValueWhole)
{
    ASSERT_EQ(BLP_GATT_API_Client_RegisterForNotifications(kUser, 0x12, on_delivery), 0u);
    server_.attribute(0x0020, le16(0x2A00), count(50));
    ASSERT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 0x20, 0, client_bench::record, 0),
              112u);
    // The first part has arrived when the notification comes.
    EXPECT_EQ(drained().size(), 1u);
    // Answered by hand, because run() would finish the whole read. With an MTU of 23 this first
    // response brings 22 of the 50 bytes.
    deliver(*server_.answer({0x0A, 0x20, 0}));
    // Twenty bytes of 0xEE are the most a notification holds at this MTU (23 - 3). If they landed
    // where the read gathers its parts, the comparison at the end would show them.
    deliver(cat({0x1B, 0x12, 0}, Bytes(20, 0xEE)));
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].data.handleValue.length, 20);
    run();
    const auto r = got();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Bytes(r[0].data.read.value, r[0].data.read.value + r[0].data.read.length), count(50));
}

TEST_F(ClientNotifications, ANotificationDuringADiscoveryLeavesItRunning)
{
    ASSERT_EQ(BLP_GATT_API_Client_RegisterForNotifications(kUser, 0x12, on_delivery), 0u);
    ASSERT_EQ(BLP_GATT_API_Client_DiscoverAllPrimaryServices(kUser, client_bench::record, 0), 112u);
    // Takes the request without answering it, so the discovery is still waiting when the
    // notification arrives.
    drained();
    deliver({0x1B, 0x12, 0, 1});
    EXPECT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(state(), 2u);
}

TEST_F(ClientNotifications, AnUnregisteredIndicationIsStillConfirmed)
{
    // An indication (0x1D) must be confirmed with 0x1E whether or not somebody listens, since the
    // server may not send another before that.
    deliver({0x1D, 0x30, 0, 1, 2});
    EXPECT_EQ(drained(), (std::vector<Bytes>{{0x1E}}));
    EXPECT_TRUE(deliveries().empty());
    ASSERT_EQ(BLP_GATT_API_Client_RegisterForNotifications(kUser, 0x30, on_delivery), 0u);
    deliver({0x1D, 0x30, 0, 1, 2});
    EXPECT_EQ(drained(), (std::vector<Bytes>{{0x1E}}));
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].procedure, 18u);
}

TEST_F(ClientNotifications, TheTableHoldsFifteenOncePerHandle)
{
    EXPECT_EQ(BLP_GATT_API_Client_RegisterForNotifications(kUser, 0x100, on_delivery), 0u);
    EXPECT_EQ(BLP_GATT_API_Client_RegisterForNotifications(kUser, 0x100, on_delivery), 65u);
    // Handles 1 to 14 join 0x100 and make fifteen entries; the refused duplicate took none.
    for (uint16_t h = 1; h < 15; ++h)
        EXPECT_EQ(BLP_GATT_API_Client_RegisterForNotifications(kUser, h, on_delivery), 0u);
    EXPECT_EQ(BLP_GATT_API_Client_RegisterForNotifications(kUser, 0x200, on_delivery), 19u);
    // The table is full here, yet a missing callback and the handle 0xFFFF still give 16 and not
    // 19: the arguments are checked first.
    EXPECT_EQ(BLP_GATT_API_Client_RegisterForNotifications(kUser, 0x200, nullptr), 16u);
    EXPECT_EQ(BLP_GATT_API_Client_RegisterForNotifications(kUser, 0xFFFF, on_delivery), 16u);
    EXPECT_EQ(BLP_GATT_API_Client_UnRegisterForNotifications(kUser, 0x100), 0u);
    EXPECT_EQ(BLP_GATT_API_Client_UnRegisterForNotifications(kUser, 0x100), 64u);
    // Works only because removing 0x100 freed its place, and it fills the table again for the
    // enable below.
    EXPECT_EQ(BLP_GATT_API_Client_RegisterForNotifications(kUser, 0x200, on_delivery), 0u);
    // Full: an enable writes the descriptor but cannot register, 85.
    ASSERT_EQ(BLP_GATT_API_Client_EnableCharacteristicNotifications(
                  kUser, &heartRate_, 0x14, 1, 0, client_bench::record, on_delivery, 0),
              112u);
    run();
    EXPECT_EQ(got().back().status, 85u);
}

TEST_F(ClientNotifications, NoConfigurationDescriptorGives64)
{
    // Turns the descriptor at 0x14 into another type. The search then covers 0x13 and 0x14 without
    // a match, and the single PDU sent is that search, with no write after it.
    server_.table.back().type = le16(0x2904);
    ASSERT_EQ(BLP_GATT_API_Client_EnableCharacteristicNotifications(
                  kUser, &heartRate_, 0xFFFF, 1, 0, client_bench::record, on_delivery, 0),
              112u);
    EXPECT_EQ(run().size(), 1u);
    EXPECT_EQ(got().back().status, 64u);
}

} // namespace
