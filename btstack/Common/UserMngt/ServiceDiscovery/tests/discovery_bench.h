// Service discovery, acceptance and release on a recording edge: the SDP client's requests,
// the HCI and L2CAP answers, the layers' acknowledgements, timers and notifications are
// tapped (--wrap); a test answers each request itself and fires timers by calling them.
#pragma once

#include "azurn_msgs.h"
#include "blt_pum_accept_service.h"
#include "blt_pum_release_timer.h"
#include "blt_usermngt_servicediscovery.h"
#include "ozl/sup_timer.h"
#include "ram_users.h"
#include "stack_log.h"
#include "stack_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace discovery_bench
{

using Bytes = std::vector<uint8_t>;

struct Request {
    uint16_t uuid;      // 16-bit value, 0x0080 for a 128-bit UUID
    uint16_t attribute; // 0xFFFF for a service search
    bool operator==(const Request &) const = default;
};

struct Timer {
    sup_timer_callback callback;
    uint64_t delay;
    uint32_t param;
};

struct Edge {
    std::vector<Request> requests;
    std::vector<std::string> calls;
    std::vector<Timer> timers;
    std::vector<std::pair<uint32_t, uint32_t>> notes;
    uint32_t newConnAllowed = 1;
    uint32_t linked = 1;    // ACL link present
    uint32_t pending = 0;   // still being set up
    uint32_t initiator = 0; // set up by this side
    uint32_t channels = 0;  // L2CAP channels active
};

Edge &edge();
bool called(const std::string &call);
bool armed(sup_timer_callback callback, uint64_t delay);

class Discovery : public ::testing::Test
{
  public:
    static constexpr uint16_t kUser = 2;

  protected:
    void SetUp() override
    {
        azurn_testing::start_stack_platform();
        azurn_testing::log_clear();
        edge() = Edge{};
        azurn_testing::users_reset();
        user_ = azurn_testing::load_ram_user(kUser);
        BLT_PUM_SDPUserList_Init();
        BLT_PUM_AcceptServiceManagerInit();
        BLT_PUM_SetReleaseConnOnTimerEnabled(1);
    }
    // The SDP client's answer to the request under way.
    static void answer(uint32_t message, const Bytes &data = {})
    {
        BLT_PUM_Main_SDProcess(kUser, message, data.empty() ? nullptr : data.data(),
                               static_cast<uint16_t>(data.size()), kUser);
    }
    // Answers every request with not found until n were sent.
    static void miss_until(size_t n)
    {
        while (edge().requests.size() < n) {
            const size_t before = edge().requests.size();
            answer(MSDEVT_SSAR_NOTFOUND);
            if (edge().requests.size() == before)
                return;
        }
    }
    static bool notified(uint32_t msg, uint32_t param)
    {
        for (const auto &n : edge().notes)
            if (n.first == msg && n.second == param)
                return true;
        return false;
    }
    BltUser *user_ = nullptr;
};

} // namespace discovery_bench
