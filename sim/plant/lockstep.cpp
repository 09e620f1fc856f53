/*
 * Ties the plant's clock to the program's threads. A thread records its wait and deadline in
 * waiters_ under its thread id; the clock's side moves the time with advance_to and asks
 * wait_caught_up whether the threads now due have reached their next wait. One mutex guards the
 * time, the waiters and the sleepers.
 */
#include "lockstep.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim
{

namespace
{

// The scheduler's state letter of a thread of this process ('R' runnable, 'S' sleeping, ...);
// 0 when it has ended.
char thread_state(pid_t tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return 0;
    char line[512];
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // "tid (name) S ...": the name may hold spaces and parentheses.
    const char *end = std::strrchr(line, ')');
    return end != nullptr && end[1] == ' ' ? end[2] : 0;
}

// How often a held plant looks at the threads' states again.
constexpr std::chrono::microseconds look_again{200};

} // namespace

bool others_quiet()
{
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return true;
    const pid_t self = gettid();
    bool quiet = true;
    for (dirent *e; quiet && (e = readdir(tasks)) != nullptr;) {
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        // The entries "." and ".." turn into 0 here and are passed over.
        quiet = tid <= 0 || tid == self || thread_state(tid) != 'R';
    }
    closedir(tasks);
    return quiet;
}

int64_t Lockstep::now_us() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return now_us_;
}

void Lockstep::advance_to(int64_t t_us)
{
    std::lock_guard<std::mutex> guard(lock_);
    now_us_ = t_us;
    if (!sleepers_.empty() && *sleepers_.begin() <= t_us)
        moved_.notify_all();
}

bool Lockstep::sleeper_due_before(int64_t t_us, int64_t &due_us) const
{
    std::lock_guard<std::mutex> guard(lock_);
    // Strictly after now and strictly before t: with now 1000, t 2000 and sleepers at 1000, 1500
    // and 2000, the answer is 1500.
    auto next = sleepers_.upper_bound(now_us_);
    if (next == sleepers_.end() || *next >= t_us)
        return false;
    due_us = *next;
    return true;
}

bool Lockstep::caught_up_locked()
{
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        Waiter &w = it->second;
        if (w.deadline_us > now_us_) {
            ++it;
            continue;
        }
        char state = thread_state(it->first);
        if (state == 0) {
            it = waiters_.erase(it);
            continue;
        }
        // Being blocked once proves little, as the thread may just be taking a lock. The first
        // sight notes the time, and the thread is dropped if it is still blocked 200 us later;
        // seen running in between, it starts afresh.
        if (!w.in_wait && state != 'R') {
            auto now = std::chrono::steady_clock::now();
            if (w.blocked_since == std::chrono::steady_clock::time_point{})
                w.blocked_since = now;
            if (now - w.blocked_since >= look_again) {
                it = waiters_.erase(it);
                continue;
            }
        } else {
            w.blocked_since = {};
        }
        return false;
    }
    return true;
}

bool Lockstep::wait_caught_up(std::chrono::microseconds wait)
{
    auto end = std::chrono::steady_clock::now() + wait;
    std::unique_lock<std::mutex> guard(lock_);
    while (!caught_up_locked()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        waits_moved_.wait_for(guard, look_again);
    }
    return true;
}

void Lockstep::sleep_until(int64_t deadline_us)
{
    wait_begin(deadline_us);
    {
        std::unique_lock<std::mutex> guard(lock_);
        // Erased by iterator later, so that of two sleepers with the same deadline one entry
        // stays.
        auto sleeper = sleepers_.insert(deadline_us);
        moved_.wait(guard, [this, deadline_us] { return now_us_ >= deadline_us; });
        sleepers_.erase(sleeper);
    }
    wait_end();
}

void Lockstep::wait_begin(int64_t deadline_us)
{
    std::lock_guard<std::mutex> guard(lock_);
    waiters_[gettid()] = Waiter{deadline_us, true, {}};
    waits_moved_.notify_all();
}

void Lockstep::wait_end()
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = waiters_.find(gettid());
    if (it == waiters_.end())
        return;
    // Woken at or after its deadline, the thread stays listed and holds the clock until its next
    // wait_begin replaces the entry. Woken early, it is dropped and holds nothing.
    if (it->second.deadline_us <= now_us_)
        it->second.in_wait = false;
    else
        waiters_.erase(it);
    waits_moved_.notify_all();
}

} // namespace sim
