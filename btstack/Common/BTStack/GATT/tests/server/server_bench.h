// The GATT server's bench: the ATT bench's LE link of user 40 with a fresh server behind it,
// requests handed in as L2CAP hands them and the answers the scripted peer received.
#pragma once

#include "BLE_SM.h"
#include "att_bench.h"
#include "blp_gatt_server.h"
#include "blp_gatt_server_state.h"
#include "platform_threads.h"
#include "stack_log.h"
#include "bt_hci_conn.h"
#include "relay_database.h"

#include <atomic>

namespace server_bench
{

using azurn_testing::Bytes;

// Values for tests: a variable one of at most max bytes holding length bytes 0, 1, 2 ...
inline BLP_GATT_ATTRIBUTE_VALUE variable(uint16_t max, uint16_t length,
                                         BLP_GATT_WRITE_CB writeCb = nullptr,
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

// The Security Manager's state of every linked LE user's slot as pairing and encryption leave
// it. Level 1: a plain link; 2, 3, 4: encrypted, with unauthenticated keys, authenticated ones,
// authenticated Secure Connections ones; 5, 6: a plain link and the peer's signing key from an
// unauthenticated or an authenticated pairing (the level of the data the peer signs). Key size 0:
// the slot cannot tell it, as a disconnected slot that keeps its record. ltk: the user's LTK.
struct LinkSecurity {
    uint32_t level = 1;
    uint8_t keySize = 16;
    bool ltk = false;
};
inline void secure_links(const LinkSecurity &s)
{
    for (BLE_SM_SLOT &slot : BleSmSlots) {
        sup_mutex_lock(&slot.mutex);
        if (slot.userHandle != 0xFFFF) {
            slot.encrypted = s.level >= 2 && s.level <= 4 ? 1 : 0;
            BLE_SM_PAIRING_INFO &p = slot.pairing;
            p.authenticated = s.level == 3 || s.level == 4 || s.level == 6 ? 1 : 0;
            p.secureConnections = s.level == 4 ? 1 : 0;
            const uint8_t ltk = s.ltk ? BLE_SM_KEY_LTK : 0;
            p.local.keys = ltk;
            p.peer.keys = static_cast<uint8_t>(ltk | (s.level >= 5 ? BLE_SM_KEY_CSRK : 0));
            p.keySize = s.keySize;
            slot.state = s.keySize == 0        ? BLE_SM_STATE_DISCONNECTED
                         : slot.encrypted != 0 ? BLE_SM_STATE_SECURED
                                               : BLE_SM_STATE_CONNECTED;
        }
        sup_mutex_unlock(&slot.mutex);
    }
}

// A fresh server without a link.
class FreshServer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        BLP_GATT_ServerDestroy();
        BLP_GATT_ServerInit();
        azurn_testing::log_clear();
        azurn_testing::clear_layer_calls();
    }
    void TearDown() override { BLP_GATT_ServerDestroy(); }
};

class ServerBench : public att_bench::AttBench
{
  protected:
    void SetUp() override
    {
        confirmation_sentinel_ = true;
        AttBench::SetUp();
        // A fresh server per case, with the bearer's record as ATT fills it.
        BLP_GATT_ServerDestroy();
        BLP_GATT_ServerInit();
        BLP_GATT_Server_ConnectCb(conn_, att_bench::kUser, BTH_CTRLR_TYPE_LE, BT_ATT_MTU_MIN);
        secure_links({});
        azurn_testing::clear_relay_writes();
    }

    // The answers to one PDU.
    std::vector<Bytes> answers(const Bytes &pdu)
    {
        deliver(pdu);
        return drained();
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
    static BlpGATTServerConnection &record() { return BlpGATTServer.connections[0]; }
};

// A second LE link the controller reports, the LE host's user 41 on handle 0x41, with its own
// scripted peer; and a database
// of one readable, writable, notifying characteristic (properties as the case sets) with its
// configuration descriptor, whose write callback answers what the case sets.
class TwoUsers : public ServerBench
{
  protected:
    static constexpr uint16_t kOther = 41;
    static constexpr uint16_t kOtherLe = 0x41;

    void SetUp() override
    {
        ServerBench::SetUp();
        other_ = link_up(kOtherPeer, kOtherLe, kOther);
        ASSERT_NE(other_, BLE_USER_NOT_CONNECTED);
        answer_ = 0;
        callbacks_.clear();
    }
    void TearDown() override
    {
        link_down(kOtherLe, kOther);
        ServerBench::TearDown();
    }

    void build(uint8_t properties, uint16_t max = 20, uint16_t length = 4,
               BLP_GATT_READ_CB readCb = nullptr)
    {
        ASSERT_EQ(BLP_GATT_API_Server_RegisterService(nullptr, 1, uuid16(0x1800)), 0u);
        const BLP_GATT_ATTRIBUTE_VALUE v = variable(max, length, answer_with, readCb);
        ASSERT_EQ(BLP_GATT_API_Server_RegisterCharacteristic(&value_, properties, uuid16(0x2A00),
                                                             &kReadWrite, &v),
                  0u);
        ASSERT_EQ(BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(&ccc_, answer_with,
                                                                                nullptr),
                  0u);
    }
    // The other peer's PDUs since the last look (drained as the first peer's; its controller
    // buffers are not counted: the cases send few).
    std::vector<Bytes> other_sent()
    {
        EXPECT_EQ(Bt_ATT_SendHandleValueConfirmation(other_), BT_ATT_OK);
        std::vector<Bytes> out;
        EXPECT_TRUE(testing_board::eventually([&] {
            const auto pdus = other_peer_.received();
            if (pdus.size() <= other_seen_ || pdus.back().payload != Bytes{0x1E})
                return false;
            out.clear();
            for (size_t i = other_seen_; i + 1 < pdus.size(); ++i)
                out.push_back(pdus[i].payload);
            other_seen_ = pdus.size();
            return true;
        }));
        return out;
    }
    // A request of the other user.
    std::vector<Bytes> other_answers(const Bytes &pdu)
    {
        BLM_BUF *b = BtK_Buf_AllocEx(static_cast<uint32_t>(pdu.size()), 4);
        memcpy(b->b_datap, pdu.data(), pdu.size());
        b->b_datalen = static_cast<uint32_t>(pdu.size());
        Bt_ATT_DataCb(other_, b);
        BtK_Buf_FreeEx(b);
        return other_sent();
    }
    void subscribe(uint16_t configuration)
    {
        EXPECT_EQ(answer(encode(0x12, {ccc_},
                                {static_cast<uint8_t>(configuration),
                                 static_cast<uint8_t>(configuration >> 8)})),
                  Bytes{0x13});
        EXPECT_EQ(other_answers(encode(0x12, {ccc_},
                                       {static_cast<uint8_t>(configuration),
                                        static_cast<uint8_t>(configuration >> 8)})),
                  std::vector<Bytes>{Bytes{0x13}});
        callbacks_.clear();
    }
    static Bytes notification(uint16_t handle, const Bytes &value, uint8_t opcode = 0x1B)
    {
        return encode(opcode, {handle}, value);
    }

    static uint32_t answer_with(uint16_t user, uint16_t handle, const uint8_t *data,
                                uint16_t length)
    {
        callbacks_.push_back({user, handle, Bytes(data, data + length)});
        return answer_;
    }

    inline static std::atomic<uint32_t> answer_{0};
    inline static std::vector<azurn_testing::RelayWrite> callbacks_;
    static constexpr uint8_t kOtherPeer[6] = {7, 8, 9, 10, 11, 12};
    azurn_testing::ScriptedLePeer other_peer_{fake_, kOtherLe};
    uint16_t other_ = 0;
    size_t other_seen_ = 0;
    uint16_t value_ = 0, ccc_ = 0;
};

} // namespace server_bench
