// Taps the posts to the LE host's modules: in the binaries linked with --wrap=sup_post_message
// each post to BLE or GATT is kept before it goes on.
#include "azurn_init.h"
#include "ozl/supervis.h"
#include "recorded_calls.h"

#include <functional>
#include <mutex>

extern "C" int __real_sup_post_message(uint32_t module, uint32_t msg_id, uint32_t param)
    __attribute__((weak));

namespace
{
// A stack thread may still write these while the process exits: they outlive it.
std::mutex &lock = *new std::mutex;
std::vector<std::pair<uint32_t, uint32_t>> &le_host_posts =
    *new std::vector<std::pair<uint32_t, uint32_t>>;
std::function<void(uint32_t, uint32_t)> &le_post_hook =
    *new std::function<void(uint32_t, uint32_t)>;
} // namespace

namespace azurn_testing
{

std::vector<std::pair<uint32_t, uint32_t>> le_posts()
{
    std::lock_guard<std::mutex> guard(lock);
    return le_host_posts;
}

void clear_le_posts()
{
    std::lock_guard<std::mutex> guard(lock);
    le_host_posts.clear();
}

void on_le_post(std::function<void(uint32_t, uint32_t)> hook)
{
    std::lock_guard<std::mutex> guard(lock);
    le_post_hook = std::move(hook);
}

} // namespace azurn_testing

extern "C" int __wrap_sup_post_message(uint32_t module, uint32_t msg_id, uint32_t param)
{
    if (module != BPUM && (module == BLE || module == GATT)) {
        std::function<void(uint32_t, uint32_t)> hook;
        {
            std::lock_guard<std::mutex> guard(lock);
            le_host_posts.emplace_back(msg_id, param);
            hook = le_post_hook;
        }
        // Outside the lock: a hook may hold the posting thread while the test reads the posts.
        if (hook)
            hook(msg_id, param);
    }
    return __real_sup_post_message(module, msg_id, param);
}
