// Stands in for the user manager's notifications until it is built.
#include "blt_pum.h"
#include "fake_layers.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace
{
std::mutex lock;
std::condition_variable changed;
std::vector<std::pair<uint32_t, uint32_t>> notifications;
} // namespace

namespace azurn_testing
{

std::vector<std::pair<uint32_t, uint32_t>> pum_notifications()
{
    std::lock_guard<std::mutex> guard(lock);
    return notifications;
}

void pum_clear()
{
    std::lock_guard<std::mutex> guard(lock);
    notifications.clear();
}

bool pum_wait(size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> guard(lock);
    // The condition is tested before sleeping, so notifications already made count. The total runs
    // from the last pum_clear(); to wait for new ones, clear first or ask for a higher n.
    return changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                            [n] { return notifications.size() >= n; });
}

} // namespace azurn_testing

extern "C" void BLT_PUM_Notify(uint32_t message, uint32_t param)
{
    // Adding under the waiters' mutex means a notification cannot slip in between a waiter's test
    // and its sleep.
    std::lock_guard<std::mutex> guard(lock);
    notifications.emplace_back(message, param);
    changed.notify_all();
}

extern "C" void BLT_PUM_ClearReleaseConnOnTimer(uint16_t user)
{
    // Goes to the shared call record, so pum_notifications() does not show it and pum_wait() is
    // not woken.
    azurn_testing::record_layer_call("BLT_PUM_ClearReleaseConnOnTimer " + std::to_string(user));
}
