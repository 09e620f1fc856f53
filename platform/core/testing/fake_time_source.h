// A time source that a test moves by hand: its time stands still between moves, and it tells the
// deadline of every thread in a wait. advance_to never runs faster than the host's clock;
// jump_to moves at once, for the timers of tens of seconds that a protocol's tests must see end.
#pragma once

#include "ozl/ozl_time.h"

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace testing_board
{

class FakeTimeSource
{
  public:
    // Never destroyed: a wait that began under it may still look at it after its case.
    static FakeTimeSource &instance()
    {
        static FakeTimeSource *source = new FakeTimeSource;
        return *source;
    }

    void install(int64_t start_us)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            now_ = start_us;
            waits_.clear();
            reads_.clear();
            begun_.clear();
        }
        ozl_time_register(&ops_, this);
    }
    void remove() { ozl_time_register(nullptr, nullptr); }

    int64_t now() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return now_;
    }
    // Moves the time on to t in steps of step_us, each after as long of the host's time.
    void advance_to(int64_t t, int64_t step_us = 1000)
    {
        while (now() < t) {
            std::this_thread::sleep_for(std::chrono::microseconds(step_us));
            std::lock_guard<std::mutex> guard(lock_);
            now_ = now_ + step_us < t ? now_ + step_us : t;
            moved_.notify_all();
        }
    }
    // Moves the time on to t at once: each wait whose deadline t passes ends within jump_slice_us
    // of the host's time.
    void jump_to(int64_t t)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (now_ < t)
            now_ = t;
        moved_.notify_all();
    }
    // How late on the host's clock a wait may end after a jump past its deadline.
    static constexpr int64_t jump_slice_us = 5000;

    // How many times the thread tid has read the time since the install: each look of a wait
    // is one.
    int64_t reads_by(pid_t tid) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = reads_.find(tid);
        return it != reads_.end() ? it->second : 0;
    }

    // How many waits the thread tid has told since the install.
    int64_t waits_begun_by(pid_t tid) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = begun_.find(tid);
        return it != begun_.end() ? it->second : 0;
    }

    // Whether some thread is in a wait that ends at deadline_us.
    bool waits_until(int64_t deadline_us) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto &w : waits_)
            if (w.second == deadline_us)
                return true;
        return false;
    }

  private:
    FakeTimeSource() = default;

    static FakeTimeSource &of(void *ctx) { return *static_cast<FakeTimeSource *>(ctx); }
    static int64_t now_us(void *ctx)
    {
        FakeTimeSource &s = of(ctx);
        std::lock_guard<std::mutex> guard(s.lock_);
        s.reads_[gettid()]++;
        return s.now_;
    }
    static void sleep_until(void *ctx, int64_t deadline_us)
    {
        FakeTimeSource &s = of(ctx);
        wait_begin(ctx, deadline_us);
        {
            std::unique_lock<std::mutex> guard(s.lock_);
            s.moved_.wait(guard, [&s, deadline_us] { return s.now_ >= deadline_us; });
        }
        wait_end(ctx);
    }
    static void wait_begin(void *ctx, int64_t deadline_us)
    {
        FakeTimeSource &s = of(ctx);
        std::lock_guard<std::mutex> guard(s.lock_);
        s.waits_[gettid()] = deadline_us;
        s.begun_[gettid()]++;
    }
    static void wait_end(void *ctx)
    {
        FakeTimeSource &s = of(ctx);
        std::lock_guard<std::mutex> guard(s.lock_);
        s.waits_.erase(gettid());
    }

    const ozl_time_ops ops_ = {now_us, sleep_until, wait_begin, wait_end, jump_slice_us};
    mutable std::mutex lock_;
    std::condition_variable moved_;
    int64_t now_ = 0;
    std::map<pid_t, int64_t> reads_;
    std::map<pid_t, int64_t> waits_;
    std::map<pid_t, int64_t> begun_;
};

} // namespace testing_board
