// Service discovery, acceptance and release on a recording edge. The SDP client is the stack's
// own, on a lower edge of the test's: the peer's SDP server accepts each channel and answers
// each request as the test says. The stack runs on its line to the fake controller: the user's
// ACL link is set in the HCI layer's own table, the commands HCI sends for it are read at the
// controller, and the peer opens L2CAP channels on it as ACL data, L2CAP's answers read back.
// RFCOMM's acknowledgement is RFCOMM's own, read in its table. The timers are the platform's, on a
// time source the test moves; the notifications are those the test application heard.
#pragma once

#include "azurn_msgs.h"
#include "blt_pum_accept_service.h"
#include "blt_pum_release_timer.h"
#include "user_manager_records.h"
#include "bt_hci_conn.h"
#include "bt_hci_init.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_interface.h"
#include "bt_l2cap.h"
#include "bt_l2cap_sig.h"
#include "blt_usermngt_servicediscovery.h"
#include "bredr_frames.h"
#include "bt_sdp_client.h"
#include "bt_sdp_lower.h"
#include "eventually.h"
#include "fake_controller.h"
#include "fake_time_source.h"
#include "k7_locked.h"
#include "ozl/ozl_log.h"
#include "ozl/sup_timer.h"
#include "ram_users.h"
#include "recorded_calls.h"
#include "scoped_record.h"
#include "stack_log.h"
#include "stack_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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
    std::vector<Request> requests; // as the peer received them
    std::vector<std::string> calls;
    // The SDP channel to the peer: asked for, not yet accepted; its number and SDP's record.
    bool opening = false;
    uint8_t channel = 0;
    uint32_t record = 0;
    uint8_t nextChannel = 0;
    uint8_t *readBuffer = nullptr;
    uint8_t awaiting = 0; // the PDU id of the request the peer has not answered, 0 when none
    uint16_t transaction = 0;
};

Edge &edge();
bool called(const std::string &call);
// The release decisions taken (the lines the release timer's callback logs) since the log was
// cleared.
size_t release_decisions();
// The calls recorded so far, read as the timer threads leave them.
std::vector<std::string> calls();

// SDP's lower edge at the peer: the channels it opens and what it writes on them.
extern const BtS_Lower kPeerEdge;
// The requests the peer received, once it accepted the channel being opened.
std::vector<Request> requests();
// The request the SDP client holds while its channel is being opened.
Request asked();
// The user's ACL link in the HCI layer's table: none, established (kHandle), or being set up
// from this side or the peer's.
enum class Link { none, established, outgoing, incoming };
constexpr uint16_t kHandle = 0x0042;
// The HCI commands of the user's link.
constexpr uint16_t kCreateConnection = 0x0405;
constexpr uint16_t kDisconnect = 0x0406;
constexpr uint16_t kCreateConnectionCancel = 0x0408;
void set_link(Link link);
using bredr_frames::controller;
// The peer's L2CAP channel on that PSM (0x000F for service 10, 0x0011 for 23) over the
// established link, L2CAP's answer to its Connection Request "pending" while the user manager's
// acceptance is asked for; L2CAP's channel index.
uint8_t incoming_channel(uint16_t psm);
// The results of L2CAP's Connection Responses to the peer's channel, in order.
std::vector<uint16_t> connect_responses();
// The link commands the controller received since the case's stack started, in order, as
// "Disconnect <handle> <reason>" and "Create Connection Cancel <first address byte>": once n
// arrived, else after a settle.
std::vector<std::string> link_commands(size_t n = 0);
// Whether the controller received the user's link's Disconnect (reason: user ended).
bool disconnected();

// The peer's answer to what the SDP client asked: MSDEVT_SOPEN_ERROR refuses the channel being
// opened, MSDEVT_SCLOSE_IND closes it, a NOTFOUND answers the request under way with nothing
// found and MSDEVT_SSAR_OK with the attribute list data.
void peer_answers(uint32_t message, const Bytes &data);

class Discovery : public ::testing::Test
{
  public:
    static constexpr uint16_t kUser = 2;

  protected:
    // The platform's time at the start of the first case, in microseconds. Each case starts an
    // hour after the time the one before left: the time never goes back, so that no alarm thread
    // still looking at the time before sees a new timer due.
    static constexpr int64_t kStartUs = 1000000000;
    static constexpr int64_t kCaseGapUs = 3600000000;
    static inline int64_t caseStartUs = 0;

    void SetUp() override
    {
        // The stack starts on the host's time; a case that sets up again restarts it.
        userManager_.reset();
        sdpLower_.reset();
        azurn_testing::start_stack_platform();
        sup_clear_all_timers();
        testing_board::FakeTimeSource &time = testing_board::FakeTimeSource::instance();
        time.remove();
        bredr_frames::start_link();
        // Links asked for, cancelled and dropped are pending as a controller has them.
        for (uint16_t opcode : {kCreateConnection, kDisconnect, kCreateConnectionCancel})
            controller().script(opcode, azurn_testing::Script::command_status(0));
        BtL_Init();
        BtL_PSMsettings[2] = shipped_row();
        sup_clear_all_timers();
        caseStartUs = std::max(kStartUs, time.now() + kCaseGapUs);
        time.install(caseStartUs);
        userManager_.emplace(azurn_testing::own_user_manager());
        sdpLower_.emplace(BtS_SetLower, BtS_GetLower, &kPeerEdge);
        azurn_testing::pum_clear();
        azurn_testing::log_clear();
        edge() = Edge{};
        azurn_testing::users_reset();
        user_ = azurn_testing::load_ram_user(kUser);
        BtS_Init();
        BLT_PUM_SDPUserList_Init();
        BLT_PUM_AcceptServiceManagerInit();
        BLT_PUM_SetReleaseConnOnTimerEnabled(1);
        BtH_SetBusyState(BTH_BUSY_IDLE);
        BtH_ACLTries(SUP_MSG_END, nullptr);
        set_link(Link::established);
    }
    void TearDown() override
    {
        sup_clear_all_timers();
        testing_board::FakeTimeSource::instance().remove();
        azurn_testing::k7_locked([] {
            for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
                if (BtLCOCh[i].state != BTL_ST_IDLE)
                    BtL_Free_CO_Ch(i);
        });
        BtL_PSMsettings[2] = shipped_row();
        sdpLower_.reset();
        userManager_.reset();
    }
    // The platform's time moved on to ms after the start of the case.
    static void jump_to_ms(int64_t ms)
    {
        testing_board::FakeTimeSource::instance().jump_to(caseStartUs + ms * 1000);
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
    // The peer's answer to the request under way.
    static void answer(uint32_t message, const Bytes &data = {}) { peer_answers(message, data); }
    // Answers every request with not found until n were sent.
    static void miss_until(size_t n)
    {
        while (requests().size() < n) {
            const size_t before = requests().size();
            answer(MSDEVT_SSAR_NOTFOUND);
            if (requests().size() == before)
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
    // The user manager's records, as the stack's start registers them: the HCI layer finds a
    // user's link through them. Both registered once the case's stack started.
    std::optional<azurn_testing::ScopedUserManager> userManager_;
    std::optional<azurn_testing::ScopedRecord<BtS_Lower>> sdpLower_;
    // The stack's own row of those the peer's channels take.
    static const BtL_PSMSettings &shipped_row()
    {
        static const BtL_PSMSettings row = BtL_PSMsettings[2];
        return row;
    }
};

} // namespace discovery_bench
