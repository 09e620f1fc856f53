// The relay's remote-controller path: its service by UUID, the service's characteristics,
// notifications of the output one, a write of the input one and a read of the configuration,
// against a server laid out as the remote is.
#include "client_bench.h"

#include <algorithm>

namespace
{

using client_bench::Bytes;
using client_bench::kUser;
using client_bench::le16;

// Most significant byte first, as the UUIDs are written; the last byte of the first group
// names the role.
Bytes written(uint8_t role)
{
    // Role 0x00 is the service, 0x01 the output, 0x02 the input and 0x03 the configuration
    // characteristic.
    return {0x9e, 0x35, 0xfa, role, 0x43, 0x44, 0x44, 0xd4,
            0xa2, 0xe2, 0x0c, 0x7f, 0x60, 0x46, 0x87, 0x8b};
}
// ATT carries UUIDs least significant byte first, so the server's table needs the reverse of the
// written order. uuid() below passes the written order to the API instead.
Bytes wire(uint8_t role)
{
    Bytes b = written(role);
    std::reverse(b.begin(), b.end());
    return b;
}
BLP_ATT_UUID uuid(uint8_t role)
{
    BLP_ATT_UUID u{};
    EXPECT_EQ(BLP_GATT_API_CreateUUID128FromU8Array(&u, written(role).data()), 0u);
    return u;
}

std::vector<Bytes> &frames()
{
    static std::vector<Bytes> f;
    return f;
}
// Serves as both the procedure callback and the notification callback of the enable call, so it
// must filter: the result of the descriptor write also arrives here and is no frame. The bytes are
// copied out during the call.
uint32_t on_frame(uint16_t, BLP_GATT_CLIENT_RESULT *r)
{
    if (r->procedure == BLP_GATT_PROC_NOTIFICATION)
        frames().emplace_back(r->data.handleValue.value,
                              r->data.handleValue.value + r->data.handleValue.length);
    return 0;
}

class RemoteController : public client_bench::ClientBench
{
  protected:
    // Each characteristic takes two handles, declaration and value, so the values lie at 0x12,
    // 0x15 and 0x17. The services before and after the remote's own make the discovery prove that
    // it finds the right one and its end: the service at 0x20 closes it at 0x1F.
    void SetUp() override
    {
        ClientBench::SetUp();
        frames().clear();
        server_.service(0x0001, le16(0x1800));
        server_.characteristic(0x0002, 0x02, le16(0x2A00), {'R', 'C'});
        server_.service(0x0010, wire(0x00));
        server_.characteristic(0x0011, 0x10, wire(0x01), Bytes(7, 0));
        server_.attribute(0x0013, le16(0x2902), {0, 0});
        server_.characteristic(0x0014, 0x0C, wire(0x02), {0, 0});
        server_.characteristic(0x0016, 0x0A, wire(0x03), {0x11, 0x22, 0x33});
        server_.service(0x0020, le16(0x180F));
    }
    // Searches every result, not just the first, because at an MTU of 23 one declaration with a
    // 128-bit UUID fills a response: 2 + 2 + 1 + 2 + 16 = 23. The item is returned by value and
    // stays usable once the results are cleared. Without a match it returns an empty item and sets
    // found to false.
    template <typename T>
    static T find_item(const std::vector<BLP_GATT_CLIENT_RESULT> &r, uint8_t role, bool *found)
    {
        const BLP_ATT_UUID want = uuid(role);
        for (const auto &result : r)
            for (uint8_t i = 0; i < result.data.characteristics.count; ++i)
                if (BLP_GATT_API_EqualUUID(&result.data.characteristics.items[i].uuid, &want)) {
                    *found = true;
                    return result.data.characteristics.items[i];
                }
        *found = false;
        return T{};
    }
};

TEST_F(RemoteController, ServiceCharacteristicsNotificationsWriteAndRead)
{
    // The relay asks a bigger MTU; the remote keeps 23.
    ASSERT_EQ(Bt_ATT_SetDefaultMTU(517), 0u);
    ASSERT_EQ(BLP_GATT_API_Client_DiscoverPrimaryServiceByUUID(kUser, uuid(0x00),
                                                               client_bench::record, 0),
              112u);
    run();
    auto r = got();
    ASSERT_FALSE(r.empty());
    ASSERT_EQ(r[0].data.services.count, 1);
    // A copy, since it is the input of the next discovery, after the recorded results have been
    // cleared.
    const BLP_GATT_CLIENT_SERVICE service = r[0].data.services.items[0];
    EXPECT_EQ(service.startHandle, 0x10);
    EXPECT_EQ(service.endHandle, 0x1F);

    // Cleared between procedures so that the indexes and back() below refer to the latest one
    // only.
    client_bench::results().got.clear();
    ASSERT_EQ(BLP_GATT_API_Client_DiscoverAllCharacteristicOfAService(kUser, &service,
                                                                      client_bench::record, 0),
              112u);
    run();
    r = got();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().status, 81u);
    bool out = false, in = false, config = false;
    const auto output = find_item<BLP_GATT_CLIENT_CHARACTERISTIC>(r, 0x01, &out);
    const auto input = find_item<BLP_GATT_CLIENT_CHARACTERISTIC>(r, 0x02, &in);
    const auto configuration = find_item<BLP_GATT_CLIENT_CHARACTERISTIC>(r, 0x03, &config);
    ASSERT_TRUE(out && in && config);
    EXPECT_EQ(output.valueHandle, 0x12);
    // A characteristic ends just before the next declaration, here 0x14 - 1; the last one, the
    // configuration, runs to the end of the service.
    EXPECT_EQ(output.endHandle, 0x13);
    EXPECT_EQ(output.properties & 0x10, 0x10);
    EXPECT_EQ(configuration.endHandle, 0x1F);

    client_bench::results().got.clear();
    // The descriptor handle is left to the client as 0xFFFF. It has to be found between the value
    // 0x12 and the end handle 0x13, which is why a right endHandle matters.
    ASSERT_EQ(BLP_GATT_API_Client_EnableCharacteristicNotifications(kUser, &output, 0xFFFF, 1, 0,
                                                                    on_frame, on_frame, 0),
              112u);
    run();
    EXPECT_EQ(server_.find(0x13)->value, (Bytes{1, 0}));
    // Opcode and handle take three bytes; the frame must hold the seven that follow.
    deliver(Bytes{0x1B, 0x12, 0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(frames(), (std::vector<Bytes>{{1, 2, 3, 4, 5, 6, 7}}));

    const uint8_t rx[2] = {0x03, 0x80};
    // Two bytes at offset 0 fit in one request, and the value handle 0x15 comes from the
    // discovery, not from the table above.
    ASSERT_EQ(BLP_GATT_API_Client_WriteCharacteristicValue(kUser, input.valueHandle, 0, 2, rx,
                                                           client_bench::record, 0),
              112u);
    run();
    EXPECT_EQ(server_.find(0x15)->value, (Bytes{0x03, 0x80}));
    ASSERT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, configuration.valueHandle, 0,
                                                          client_bench::record, 0),
              112u);
    run();
    r = got();
    // The write and the read only: the result of the enable went to on_frame.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].procedure, 15u);
    EXPECT_EQ(r[1].procedure, 10u);
    EXPECT_EQ(Bytes(r[1].data.read.value, r[1].data.read.value + r[1].data.read.length),
              (Bytes{0x11, 0x22, 0x33}));
}

} // namespace
