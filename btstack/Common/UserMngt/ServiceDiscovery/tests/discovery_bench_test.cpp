// The recording edge of the service-discovery tests.
#include "discovery_bench.h"

#include "bt_rfcomm.h"
#include "bt_sdp_conn.h"

#include <cstdio>

namespace discovery_bench
{

Edge &edge()
{
    static Edge e;
    return e;
}

bool called(const std::string &call)
{
    for (const std::string &c : edge().calls)
        if (c == call)
            return true;
    return false;
}

size_t release_decisions()
{
    size_t n = 0;
    for (const std::string &line : azurn_testing::log_lines("BT_USERMNGT"))
        n += line.starts_with("BtK_CM_ReleaseConn_OnTimer:") ? 1 : 0;
    return n;
}

std::vector<std::string> calls()
{
    return azurn_testing::k7_locked([] { return edge().calls; });
}

namespace
{

void record(const char *format, unsigned a = 0, unsigned b = 0)
{
    char text[96];
    snprintf(text, sizeof text, format, a, b);
    edge().calls.emplace_back(text);
}

uint16_t uuid_of(const BtS_UUID_DESC *uuid)
{
    return (uuid->type & 0xFFFF) == BTS_UUID16 ? static_cast<uint16_t>(uuid->data) : 0x0080;
}

} // namespace
} // namespace discovery_bench

using discovery_bench::edge;
using discovery_bench::record;

extern "C" {

void __wrap_BtS_API_ServSearchAttr_Req(uint16_t, const BtS_UUID_DESC *uuid, const uint16_t *ids,
                                       uint16_t count, BtS_UserCB, uint32_t)
{
    EXPECT_EQ(count, 1);
    edge().requests.push_back({discovery_bench::uuid_of(uuid), ids[0]});
}

void __wrap_BtS_API_ServSearch_Req(uint16_t, const BtS_UUID_DESC *uuid, BtS_UserCB, uint32_t)
{
    edge().requests.push_back({discovery_bench::uuid_of(uuid), 0xFFFF});
}

uint32_t __wrap_BtS_API_Disconnect(uint16_t user)
{
    record("BtS_API_Disconnect %u", user);
    return 1;
}

uint32_t __wrap_BtH_IsNewConnAllowed(void)
{
    return edge().newConnAllowed;
}

uint32_t __wrap_BtH_CheckConn(const uint8_t *)
{
    return edge().linked;
}

uint32_t __wrap_BtH_IsPendingConn(const uint8_t *)
{
    return edge().pending;
}

uint32_t __wrap_BtH_LP_IsConnInitiator(const uint8_t *, uint8_t)
{
    return edge().initiator;
}

void __wrap_BtH_LP_ConnectReqCancel(const uint8_t *address)
{
    record("BtH_LP_ConnectReqCancel 0x%x", address[0]);
}

uint32_t __wrap_BtH_ACLTries(uint32_t message, const uint8_t *address)
{
    record("BtH_ACLTries 0x%x 0x%x", message, address[0]);
    return 0;
}

void __wrap_BtK_CM_BBDisconnReq(uint16_t user)
{
    record("BtK_CM_BBDisconnReq %u", user);
}

void __wrap_BtR_AckIncomingConn(uint16_t slot, uint32_t accept)
{
    record("BtR_AckIncomingConn %u %u", slot, accept);
}

void __wrap_BtL_AckIncomingConn(uint8_t channel, uint32_t accept)
{
    record("BtL_AckIncomingConn %u %u", channel, accept);
}
}
