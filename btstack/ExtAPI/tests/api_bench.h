// The connection API against a scripted RFCOMM: RFCOMM's calls are tapped (--wrap) and its
// events come from a task of the test's own that holds the K7 mutex as the stack's tasks do.
// The stack runs with its line open on the fake controller, whose events reach the real HCI
// (the queries' commands are answered there); posts to BAPI reach the module on the stack's
// task, and the application's calls run on real threads. The platform's time is the fake time
// source's, which moves only when a case moves it.
#pragma once

#include "azurn_init.h"
#include "azurn_locked.h"
#include "azurn_msgs.h"
#include "blt_api.h"
#include "bt_rfcomm.h"
#include "eventually.h"
#include "fake_controller.h"
#include "ram_users.h"
#include "stack_log.h"
#include "stack_platform.h"
#include "ozl/sup_time.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace api_bench
{

using Bytes = std::vector<uint8_t>;

// The scripted RFCOMM's task: runs what is posted to it, one job at a time, under the K7 mutex.
class StackTask
{
  public:
    StackTask();
    ~StackTask();
    void post(std::function<void()> job);
    // Runs job on the stack task and waits for it (and everything posted before it).
    void run(std::function<void()> job);
    void drain()
    {
        run([] {});
    }
    bool on_it() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

struct Rfcomm {
    std::mutex lock;
    std::vector<std::string> calls;
    uint16_t nextUl = 0;
    bool refuseRegister = false;
    BTR_CONN_IDX openAnswer = BTR_CONN_IDX_MAKE(0, 1);
    uint16_t maxData = 1011;
    bool txReady = true;     // each write is confirmed (event 4) by the stack task
    bool answerClose = true; // each close ends with event 2
    Bytes written;
    uint32_t creditsSent = 0;
    bool creditsOffStack = false; // a credit was sent from another thread than the stack task
    uint16_t ulOfConn = 0;
    uint8_t peer[6] = {0xA1, 0, 0, 0, 0, 0};
};

Rfcomm &rfcomm();
StackTask &stack();
// Whether the caller runs on the stack's task, or on the scripted RFCOMM's.
bool on_stack_task();
// The fake controller of the process: each case's stack opens its line on it.
azurn_testing::FakeController &controller();
bool called(const std::string &call);

// f(the scripted RFCOMM) under its lock: the stack task and the application's threads call it.
template <typename F> auto scripted(F f)
{
    std::lock_guard<std::mutex> guard(rfcomm().lock);
    return f(rfcomm());
}

// f(the entry) under the entry's lock, as the API's calls and the stack task change it.
template <typename F> auto entry_locked(int32_t handle, F f)
{
    BLT_API_CONN &c = BLMAPIConnections[handle];
    AzurnLocked held(c.lock);
    return f(static_cast<const BLT_API_CONN &>(c));
}

inline uint32_t status_of(int32_t handle)
{
    return entry_locked(handle, [](const BLT_API_CONN &c) { return c.status; });
}

class Api : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // An entry made incoming on channel 21 by a peer on DLC 0x0100 of the first interface (the
    // handle), accepted when asked.
    int32_t incoming(bool accept = true);
    // The stack task delivers an RFCOMM event of the DLC.
    static void event(BTR_CONN_IDX idx, uint32_t e)
    {
        stack().run([=] { BLT_API_RfCommCmCb(idx, e, 0); });
    }
    // The event lands as the entry's wait for deadlineMs ends: the time reaches the deadline,
    // the wait ends, and the event is delivered before the caller can take the K7 mutex.
    static void event_at_deadline(int64_t deadlineMs, BTR_CONN_IDX idx, uint32_t e);
    // The platform's time in ms, and whether some thread comes to wait until deadlineMs.
    static int64_t now_ms() { return sup_time_current(); }
    static bool waits_until(int64_t deadlineMs);
    // The time jumps to tMs; waits due by then end.
    static void time_to(int64_t tMs);
    // Host time for the waits a jump ended to see it.
    static void settle();
    static void data(BTR_CONN_IDX idx, const Bytes &bytes)
    {
        stack().run([=] {
            Bytes copy = bytes;
            BLT_API_RfCommRdCb(idx, copy.data(), static_cast<uint16_t>(copy.size()), BTR_DATA_IND);
        });
    }
    static constexpr BTR_CONN_IDX kDlc = BTR_CONN_IDX_MAKE(0, 1);

  private:
    bool started_ = false;
};

} // namespace api_bench
