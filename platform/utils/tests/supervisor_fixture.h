// Shared set-up of the supervisor tests: the platform's threads and alarms running, the log on
// a captured device, the supervisor initialised once per process, and handlers that record
// what they receive.
#pragma once

#include "ozl/supervis.h"
#include "eventually.h"
#include "ozl/sup_thread.h"

#include "platform_threads.h"
#include "ozl/sup_alarm.h"
#include "supervisor_once.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace supervisor_test
{

struct Delivery {
    uint32_t msg_id;
    uint32_t param;
    std::string thread;
    bool k7;
};

// What one handler received, with a gate that can hold the handler inside its call.
class Recorder
{
  public:
    void record(uint32_t msg_id, uint32_t param)
    {
        const char *name = sup_thread_current_name();
        std::unique_lock<std::mutex> guard(lock_);
        got_.push_back(
            Delivery{msg_id, param, name != nullptr ? name : "", sup_k7mutex_is_taken() != 0});
        ++inside_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return open_; });
        --inside_;
    }
    void close_gate()
    {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = false;
    }
    void open_gate()
    {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until n calls have begun.
    bool wait_for(size_t n, int timeout_ms = 3000)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                 [&] { return got_.size() >= n; });
    }
    std::vector<Delivery> got()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return got_;
    }
    void reset()
    {
        std::lock_guard<std::mutex> guard(lock_);
        got_.clear();
        open_ = true;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Delivery> got_;
    int inside_ = 0;
    bool open_ = true;
};

template <int N> Recorder &recorder()
{
    static Recorder r;
    return r;
}

template <int N> void handler(uint32_t msg_id, uint32_t param)
{
    recorder<N>().record(msg_id, param);
}

inline int pool_tokens()
{
    return sup_sem_getvalue(&sup_msg_pool);
}

using testing_board::eventually;

inline bool logged(const char *tag, const std::string &text)
{
    return testing_drivers::logged_containing(tag, text);
}

class Supervisor : public testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        testing_drivers::clear_log();
        testing_drivers::start_alarm_thread();
        init_supervisor_once();
        recorder<0>().reset();
        recorder<1>().reset();
        recorder<2>().reset();
    }
};

} // namespace supervisor_test
