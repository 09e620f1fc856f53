// The GATT server's bench: the ATT bench's LE link of user 40 with a fresh server behind it,
// requests handed in as L2CAP hands them and the answers the scripted peer received.
#pragma once

#include "att_bench.h"
#include "blp_gatt_server.h"
#include "blp_gatt_server_state.h"
#include "bt_att_layers.h"
#include "bt_hci_conn.h"
#include "relay_database.h"

namespace server_bench
{

using azurn_testing::Bytes;

// Values for tests: a variable one of at most max bytes holding length bytes 0, 1, 2 ...
inline BLP_GATT_ATTRIBUTE_VALUE variable(uint16_t max, uint16_t length, BLP_GATT_WRITE_CB writeCb = nullptr,
                                         BLP_GATT_READ_CB readCb = nullptr)
{
    static uint8_t bytes[512];
    for (int i = 0; i < 512; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return BLP_GATT_ATTRIBUTE_VALUE{readCb, writeCb, nullptr, 1, max, length, bytes};
}
inline BLP_GATT_ATTRIBUTE_VALUE fixed(uint16_t length, BLP_GATT_WRITE_CB writeCb = nullptr)
{
    BLP_GATT_ATTRIBUTE_VALUE v = variable(length, length, writeCb);
    v.variable = 0;
    return v;
}
inline BLP_ATT_UUID uuid16(uint16_t v)
{
    BLP_ATT_UUID u{};
    BLP_GATT_API_CreateUUID16(&u, v);
    return u;
}
constexpr BLP_GATT_ATTRIBUTE_PERMISSIONS kReadWrite{{1, 7}, {1, 7}, {1, 7}, {1, 7}};

class ServerBench : public att_bench::AttBench
{
  protected:
    void SetUp() override
    {
        AttBench::SetUp();
        // A fresh server per case, with the bearer's record as ATT fills it.
        BLP_GATT_ServerDestroy();
        BLP_GATT_ServerInit();
        BLP_GATT_Server_ConnectCb(conn_, att_bench::kUser, BTH_CTRLR_TYPE_LE, BT_ATT_MTU_MIN);
        azurn_testing::set_security_answers({});
        azurn_testing::clear_relay_writes();
    }

    // The answers to one PDU.
    std::vector<Bytes> answers(const Bytes &pdu)
    {
        deliver(pdu);
        return drained();
    }
    // What the peer received, its controller buffers given back.
    std::vector<Bytes> drained()
    {
        std::vector<Bytes> out = sent();
        size_t packets = 0;
        for (const auto &p : peer_.received())
            packets += p.sizes.size();
        for (; acl_seen_ < packets; acl_seen_ += 200)
            azurn_testing::completed_packets(att_bench::kLe,
                                             static_cast<uint8_t>(packets - acl_seen_ < 200 ? packets - acl_seen_ : 200));
        acl_seen_ = packets;
        return out;
    }
    // The one answer to a request.
    Bytes answer(const Bytes &pdu)
    {
        const auto got = answers(pdu);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? Bytes{} : got[0];
    }
    // The MTU brought to mtu by the peer's exchange.
    void exchange_mtu(uint16_t mtu)
    {
        BLP_GATT_API_SetPreferredMTU(mtu);
        EXPECT_EQ(answer(encode(0x02, {mtu})), encode(0x03, {mtu}));
    }
    size_t acl_seen_ = 0;

    static BlpGATTServerConnection &record()
    {
        return BlpGATTServer.connections[0];
    }
    static Bytes with(Bytes head, const Bytes &tail)
    {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }
    static Bytes count(size_t n, uint8_t from = 0)
    {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>(from + i);
        return b;
    }
};

} // namespace server_bench
