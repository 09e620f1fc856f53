// A test application registered with the user manager's notifications from the start of the
// process (in the binaries that use it): it keeps every announcement made without
// acknowledgement, and acknowledges the others at once or when the test says so.
#include "blt_pum_app.h"
#include "recorded_calls.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{

// A stack thread may still write these while the process exits: they outlive it.
std::mutex &lock = *new std::mutex;
std::condition_variable &changed = *new std::condition_variable;
std::vector<std::pair<uint32_t, uint32_t>> &notifications =
    *new std::vector<std::pair<uint32_t, uint32_t>>;
bool acknowledge = true;
uint32_t held = BLT_PUM_APP_INVALID_HANDLE;
uint32_t app = BLT_PUM_APP_INVALID_HANDLE;
bool registering = false;

void application(uint32_t appHandle, uint32_t notifHandle, uint32_t msgId, BLT_PUM_PARAM param,
                 void *, uint32_t needsAck)
{
    if (needsAck == 0) {
        std::lock_guard<std::mutex> guard(lock);
        if (registering)
            return;
        notifications.emplace_back(msgId, static_cast<uint32_t>(param));
        changed.notify_all();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!acknowledge) {
            held = notifHandle;
            return;
        }
    }
    BLT_PUM_APP_AcknowledgeNotification(appHandle, notifHandle);
}

const bool registered = [] {
    registering = true;
    app = BLT_PUM_APP_RegisterApplication(application, nullptr);
    registering = false;
    return app != BLT_PUM_APP_INVALID_HANDLE;
}();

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
    return changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                            [n] { return notifications.size() >= n; });
}

void set_applications_acknowledge(bool at_once)
{
    std::lock_guard<std::mutex> guard(lock);
    acknowledge = at_once;
}

void acknowledge_stopping()
{
    uint32_t notif;
    {
        std::lock_guard<std::mutex> guard(lock);
        notif = held;
        held = BLT_PUM_APP_INVALID_HANDLE;
    }
    if (notif != BLT_PUM_APP_INVALID_HANDLE)
        BLT_PUM_APP_AcknowledgeNotification(app, notif);
}

} // namespace azurn_testing
