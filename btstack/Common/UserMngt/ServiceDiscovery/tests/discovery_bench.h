// Service discovery, acceptance and release on a recording edge: the SDP client's requests,
// the HCI layer's link table and commands and the layers' acknowledgements are tapped (--wrap); a
// test answers each request itself. L2CAP is the stack's own, with no channel open; the timers are
// the platform's, on a time source the test moves; the notifications are those the test application
// heard.
#pragma once

#include "azurn_msgs.h"
#include "blt_pum_accept_service.h"
#include "blt_pum_release_timer.h"
#include "blt_pum_user_policy.h"
#include "bt_hci_user_policy.h"
#include "blt_usermngt_servicediscovery.h"
#include "eventually.h"
#include "fake_layers.h"
#include "fake_time_source.h"
#include "k7_locked.h"
#include "ozl/ozl_log.h"
#include "ozl/sup_timer.h"
#include "ram_users.h"
#include "scoped_record.h"
#include "stack_log.h"
#include "stack_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace discovery_bench
{

// The user manager's debug lines written and kept for the rest of the process.
inline void debug_log()
{
    sup_log_level_m(nullptr, SUP_LOG_DEBUG);
    sup_log_filter("BT_USERMNGT", SUP_LOG_DEBUG);
}

using Bytes = std::vector<uint8_t>;

struct Request {
    uint16_t uuid;      // 16-bit value, 0x0080 for a 128-bit UUID
    uint16_t attribute; // 0xFFFF for a service search
    bool operator==(const Request &) const = default;
};

struct Edge {
    std::vector<Request> requests;
    std::vector<std::string> calls;
    uint32_t newConnAllowed = 1;
    uint32_t linked = 1;    // ACL link present
    uint32_t pending = 0;   // still being set up
    uint32_t initiator = 0; // set up by this side
};

Edge &edge();
bool called(const std::string &call);
// The release decisions taken (the lines the release timer's callback logs) since the log was
// cleared.
size_t release_decisions();
// The calls recorded so far, read as the timer threads leave them.
std::vector<std::string> calls();

class Discovery : public ::testing::Test
{
  public:
    static constexpr uint16_t kUser = 2;

  protected:
    // The platform's time at the start of each case, in microseconds.
    static constexpr int64_t kStartUs = 1000000000;

    void SetUp() override
    {
        azurn_testing::start_stack_platform();
        sup_clear_all_timers();
        testing_board::FakeTimeSource::instance().install(kStartUs);
        azurn_testing::pum_clear();
        azurn_testing::log_clear();
        edge() = Edge{};
        azurn_testing::users_reset();
        user_ = azurn_testing::load_ram_user(kUser);
        BLT_PUM_SDPUserList_Init();
        BLT_PUM_AcceptServiceManagerInit();
        BLT_PUM_SetReleaseConnOnTimerEnabled(1);
    }
    void TearDown() override
    {
        sup_clear_all_timers();
        testing_board::FakeTimeSource::instance().remove();
    }
    // The platform's time moved on to ms after the start of the case.
    static void jump_to_ms(int64_t ms)
    {
        testing_board::FakeTimeSource::instance().jump_to(kStartUs + ms * 1000);
    }
    // Whether effect holds once the time reached ms after the start of the case and the timers
    // that ended had several of the time source's slices to run.
    static bool holds_at(int64_t ms, const std::function<bool()> &effect)
    {
        jump_to_ms(ms);
        std::this_thread::sleep_for(
            std::chrono::microseconds(10 * testing_board::FakeTimeSource::jump_slice_us));
        return azurn_testing::k7_locked(effect);
    }
    // A timer armed at armed_ms with a delay of ms: effect does not hold a millisecond before it
    // ends, and holds once it ended.
    static ::testing::AssertionResult ends_after(int64_t ms, const std::function<bool()> &effect,
                                                 int64_t armed_ms = 0)
    {
        if (holds_at(armed_ms + ms - 1, effect))
            return ::testing::AssertionFailure() << "the effect before " << ms << " ms";
        jump_to_ms(armed_ms + ms);
        if (!testing_board::eventually([&effect] { return azurn_testing::k7_locked(effect); },
                                       10000))
            return ::testing::AssertionFailure() << "no effect after " << ms << " ms";
        return ::testing::AssertionSuccess();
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
    // Whether the applications were told.
    static bool notified(uint32_t msg, uint32_t param)
    {
        for (const auto &n : azurn_testing::pum_notifications())
            if (n.first == msg && n.second == param)
                return true;
        return false;
    }
    BltUser *user_ = nullptr;
    // The user manager's record, as the stack's start registers it: the HCI layer finds a
    // user's link through it.
    azurn_testing::ScopedRecord<BTH_USER_POLICY> policy_{BtH_RegisterUserPolicy, BtH_UserPolicy,
                                                         BLT_PUM_UserPolicy()};
};

} // namespace discovery_bench
