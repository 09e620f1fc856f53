// The GATT client's bench: the ATT bench's LE link of user 40, the scripted peer as GATT
// server answering what the client sent, and the results the callbacks received.
#pragma once

#include "att_bench.h"
#include "blp_gatt_client.h"
#include "blp_gatt_client_state.h"
#include "gatt_server_peer.h"

#include <deque>
#include <mutex>

namespace client_bench
{

using azurn_testing::Bytes;
using azurn_testing::le16;
constexpr uint16_t kUser = att_bench::kUser;

// What the callbacks received, in order, and what they answer (1 by default).
struct Results {
    std::mutex lock;
    std::vector<BLP_GATT_CLIENT_RESULT> got;
    std::deque<uint32_t> answers;
    std::function<void(const BLP_GATT_CLIENT_RESULT &)> during; // run inside each callback
};
inline Results &results()
{
    static Results r;
    return r;
}
inline uint32_t record(uint16_t user, BLP_GATT_CLIENT_RESULT *result)
{
    EXPECT_EQ(user, kUser);
    Results &r = results();
    std::function<void(const BLP_GATT_CLIENT_RESULT &)> during;
    uint32_t answer = 1;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        r.got.push_back(*result);
        if (!r.answers.empty()) {
            answer = r.answers.front();
            r.answers.pop_front();
        }
        during = r.during;
    }
    if (during)
        during(*result);
    return answer;
}

inline BLP_ATT_UUID uuid16(uint16_t v)
{
    BLP_ATT_UUID u{};
    BLP_ATT_CreateUUID16(&u, v);
    return u;
}
inline uint16_t uuid16_of(const BLP_ATT_UUID &u)
{
    return static_cast<uint16_t>(u.value[12] | u.value[13] << 8);
}

class ClientBench : public att_bench::AttBench
{
  protected:
    void SetUp() override
    {
        AttBench::SetUp();
        ASSERT_EQ(Bt_ATT_SetDefaultMTU(23), 0u);
        // The settings as at start, taken by a fresh connection of the record.
        BLP_GATT_API_Client_EnableAutomaticMTUNegotiation(1);
        BLP_GATT_API_Client_EnableAutomaticSecurity(1);
        BLP_GATT_Client_ConnectCb(conn_, kUser, BTH_CTRLR_TYPE_LE, BT_ATT_MTU_MIN);
        Results &r = results();
        std::lock_guard<std::mutex> guard(r.lock);
        r.got.clear();
        r.answers.clear();
        r.during = nullptr;
    }
    void TearDown() override
    {
        results().during = nullptr;
        AttBench::TearDown();
    }

    // The client's PDUs answered by the server until it sends no more: every PDU, in order.
    std::vector<Bytes> run(size_t rounds = 64)
    {
        std::vector<Bytes> all;
        for (size_t i = 0; i < rounds; ++i) {
            const std::vector<Bytes> pdus = drained();
            if (pdus.empty())
                break;
            for (const Bytes &p : pdus) {
                all.push_back(p);
                if (auto a = server_.answer(p))
                    deliver(*a);
            }
        }
        return all;
    }
    static std::vector<BLP_GATT_CLIENT_RESULT> got()
    {
        std::lock_guard<std::mutex> guard(results().lock);
        return results().got;
    }
    static void answer_with(std::initializer_list<uint32_t> answers)
    {
        std::lock_guard<std::mutex> guard(results().lock);
        results().answers.assign(answers);
    }
    static BLP_GATT_CLIENT_CONNECTION &record() { return BlpGATTClientConnection[0]; }
    static uint32_t state()
    {
        sup_mutex_lock(&record().lock);
        const uint32_t s = record().state;
        sup_mutex_unlock(&record().lock);
        return s;
    }
    // The MTU already settled, so that no automatic exchange runs first.
    void settle_mtu(uint16_t mtu = 23)
    {
        BLP_GATT_Client_newMTUNegotiated(conn_, mtu);
        server_.mtu = mtu;
    }

    // The link encrypted with the bond's key as the peer central starts it: its LE Long Term
    // Key Request, then the controller's Encryption Change.
    void encrypt()
    {
        BLE_SM_PAIRING_INFO pairing{};
        pairing.local.keys = BLE_SM_KEY_LTK;
        for (uint8_t i = 0; i < 16; ++i)
            pairing.local.ltk[i] = static_cast<uint8_t>(0x10 + i);
        for (uint8_t i = 0; i < 8; ++i)
            pairing.local.rand[i] = static_cast<uint8_t>(0x30 + i);
        pairing.local.ediv[0] = 0x34;
        pairing.local.ediv[1] = 0x12;
        pairing.keySize = 16;
        bond(pairing);
        Bytes request{0x05, static_cast<uint8_t>(att_bench::kLe), 0};
        for (int i = 7; i >= 0; --i)
            request.push_back(pairing.local.rand[i]);
        request.insert(request.end(), {0x34, 0x12});
        fake_.inject_event(0x3E, request);
        ASSERT_TRUE(fake_.wait_command(kLtkRequestReply, std::chrono::seconds(10)));
        fake_.inject_event(0x08, Bytes{0x00, static_cast<uint8_t>(att_bench::kLe), 0, 0x01});
        // The slot takes its secured state once the GATT client has heard of the encryption;
        // a request started before that would meet the late news.
        ASSERT_TRUE(testing_board::eventually([] {
            for (BLE_SM_SLOT &s : BleSmSlots) {
                AzurnLocked held(s.mutex);
                if (s.userHandle == kUser)
                    return s.encrypted != 0 && s.state == BLE_SM_STATE_SECURED;
            }
            return false;
        }));
    }
    // Whether the Security Manager asked the peer for security (an SMP Security Request).
    bool asked_security() const
    {
        for (const Bytes &pdu : smp_received())
            if (!pdu.empty() && pdu[0] == 0x0B)
                return true;
        return false;
    }
    // Whether the LE host asked the controller to disconnect the link, the remote user
    // terminating it.
    bool asked_disconnection() const
    {
        return testing_board::eventually([this] {
            for (const auto &c : fake_.commands(kDisconnect))
                if (c.params == Bytes{static_cast<uint8_t>(att_bench::kLe), 0, 0x13})
                    return true;
            return false;
        });
    }

    static constexpr uint16_t kDisconnect = 0x0406;
    static constexpr uint16_t kLtkRequestReply = 0x201A;
    azurn_testing::ScriptedGattServer server_;
};

} // namespace client_bench
