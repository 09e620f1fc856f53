// The lockstep of the plant and the program: the time the program reads (through the platform's
// time source) is the plant's, and the plant moves on only when every thread of the program
// whose deadline it has passed has run to its next wait. A thread the host starves then holds
// the plant instead of missing its time. A thread counts as at a wait while it is in one of the
// platform's waits or blocked anywhere else (not runnable) for longer than a look at the
// threads lasts: a lock taken on the way to its next wait blocks it only for a moment. One that
// has ended never holds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace sim
{

// Whether no thread of this process but the caller is in the run queue: each has reached a
// wait or a block (looked at one after the other, so a caller looks twice).
bool others_quiet();

class Lockstep
{
  public:
    explicit Lockstep(int64_t start_us) : now_us_(start_us) {}

    // The program's time, us on its monotonic clock's base.
    int64_t now_us() const;
    // The plant has moved on to t: wakes the sleepers it reached.
    void advance_to(int64_t t_us);
    // The earliest sleeper's deadline after the present time and before t, if there is one:
    // the clock moves the time there first, so that a sleep ends at its own deadline and not
    // at the next substep.
    bool sleeper_due_before(int64_t t_us, int64_t &due_us) const;
    // Whether every thread whose deadline has passed has reached its next wait, waiting up to
    // `wait` for it.
    bool wait_caught_up(std::chrono::microseconds wait);

    // The calling thread sleeps until the time reaches deadline_us.
    void sleep_until(int64_t deadline_us);
    // The calling thread enters a wait that ends at deadline_us at the latest; and leaves it.
    void wait_begin(int64_t deadline_us);
    void wait_end();

  private:
    struct Waiter {
        int64_t deadline_us;
        bool in_wait; // false: woken at or after its deadline, not yet at its next wait
        // Out of its wait, when it was first seen blocked; unset while it runs.
        std::chrono::steady_clock::time_point blocked_since{};
    };
    bool caught_up_locked();

    mutable std::mutex lock_;
    std::condition_variable moved_;       // the sleepers'
    std::condition_variable waits_moved_; // the clock's
    int64_t now_us_;
    std::map<pid_t, Waiter> waiters_;
    std::multiset<int64_t> sleepers_; // their deadlines
};

} // namespace sim
