// The built-in LE services' bench: the GATT server's bench (user 40's LE link, a fresh server
// per case) with fresh GAP and GATT services, user 40 unpaired unless the case bonds it, and
// the stack task waited for.
#pragma once

#include "BLE_GAP.h"
#include "BLS_Generic_Attribute_Server.h"
#include "azurn_init.h"
#include "azurn_locked.h"
#include "azurn_msgs.h"
#include "bls_gap_server.h"
#include "bls_gaps_server_state.h"
#include "eventually.h"
#include "ozl/supervis.h"
#include "recorded_calls.h"
#include "server_bench.h"

#include <algorithm>
#include <atomic>

namespace service_bench
{

using azurn_testing::Bytes;

// An LE user the LE host knows no link of.
constexpr uint16_t kUnlinkedUser = 41;

// A message id that no built-in service handles, posted to GATT to see the queue's end.
constexpr uint32_t kSentinel = MGATT_SERVICE_CHANGED;

// Every message posted to GATT so far handled by the stack task.
inline void settle()
{
    static std::atomic<uint32_t> mark{0x10000};
    const uint32_t m = ++mark;
    sup_post_message(GATT, kSentinel, m);
    EXPECT_TRUE(testing_board::eventually([m] {
        const auto all = azurn_testing::gatt_messages();
        return std::find(all.begin(), all.end(), std::pair<uint32_t, uint32_t>(kSentinel, m)) !=
               all.end();
    }));
}

// Whether the message reached GATT with that parameter.
inline bool reached(uint32_t message, uint32_t param)
{
    const auto all = azurn_testing::gatt_messages();
    return std::find(all.begin(), all.end(), std::pair<uint32_t, uint32_t>(message, param)) !=
           all.end();
}

// The built-in services made afresh over a fresh server.
inline void fresh_services()
{
    BLS_GAP_Server_Destroy();
    BLS_GAP_Server_Init();
    BLS_GAPS_Server_Destroy();
    BLS_GAPS_Server_Init();
}

class ServiceBench : public server_bench::ServerBench
{
  protected:
    void SetUp() override
    {
        ServerBench::SetUp();
        settle();
        fresh_services();
        BLE_GAP_Init();
        azurn_testing::clear_gatt_messages();
        azurn_testing::clear_layer_calls();
        azurn_testing::log_clear();
    }
    void TearDown() override
    {
        fresh_services();
        ServerBench::TearDown();
    }

    // User 40's bond, as the LE users and its Security Manager slot keep it: an LTK, or none.
    static void bonded(bool ltk)
    {
        BLE_SM_PAIRING_INFO pairing{};
        if (ltk) {
            pairing.local.keys = BLE_SM_KEY_LTK;
            pairing.peer.keys = BLE_SM_KEY_LTK;
        }
        bond(pairing);
    }
    // The peer's Write Request and the answer.
    Bytes write(uint16_t handle, const Bytes &value)
    {
        return answer(encode(0x12, {handle}, value));
    }
    Bytes read(uint16_t handle) { return answer(encode(0x0A, {handle})); }
    // The primary services the peer finds: (start, end, 16-bit UUID) of each.
    std::vector<std::vector<uint32_t>> primary_services()
    {
        std::vector<std::vector<uint32_t>> out;
        for (uint32_t start = 1; start <= 0xFFFF;) {
            const azurn_testing::att::Pdu p =
                azurn_testing::att::decode(answer(encode(0x10, {start, 0xFFFF}, {0x00, 0x28})));
            if (p.opcode != 0x11)
                break;
            const size_t size = p.fields[0];
            uint32_t last = start;
            for (size_t at = 0; at + size <= p.tail.size(); at += size) {
                const uint8_t *e = p.tail.data() + at;
                const uint32_t uuid = size == 6 ? static_cast<uint32_t>(e[4] | e[5] << 8)
                                                : 0x10000u | (e[16] | e[17] << 8);
                out.push_back({static_cast<uint32_t>(e[0] | e[1] << 8),
                               static_cast<uint32_t>(e[2] | e[3] << 8), uuid});
                last = out.back()[1];
            }
            start = last + 1;
        }
        return out;
    }
};

} // namespace service_bench
