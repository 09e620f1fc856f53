// Taps the posts to the user management: in the binaries linked with --wrap=sup_post_message
// each post to BPUM is kept (and recorded as the layer call "BPUM 0x<message>") before it goes
// on, or is refused with the answer a test set.
#include "azurn_init.h"
#include "azurn_msgs.h"
#include "fake_layers.h"
#include "ozl/supervis.h"

#include <cstdio>
#include <functional>
#include <mutex>

extern "C" int __real_sup_post_message(uint32_t module, uint32_t msg_id, uint32_t param)
    __attribute__((weak));

namespace
{
// A stack thread may still write these while the process exits: they outlive it.
std::mutex &lock = *new std::mutex;
std::vector<std::pair<uint32_t, uint32_t>> &posts = *new std::vector<std::pair<uint32_t, uint32_t>>;
std::vector<std::pair<uint32_t, uint32_t>> &le_host_posts =
    *new std::vector<std::pair<uint32_t, uint32_t>>;
std::function<void(uint32_t, uint32_t)> &le_post_hook =
    *new std::function<void(uint32_t, uint32_t)>;
int refusal = 0;
} // namespace

namespace azurn_testing
{

std::vector<std::pair<uint32_t, uint32_t>> hci_notifications()
{
    std::lock_guard<std::mutex> guard(lock);
    return posts;
}

void clear_hci_notifications()
{
    std::lock_guard<std::mutex> guard(lock);
    posts.clear();
}

int uart_errors()
{
    std::lock_guard<std::mutex> guard(lock);
    int n = 0;
    for (const auto &[message, param] : posts)
        n += message == MKNLEVT_ERROR && param != 0xFFFF;
    return n;
}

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

void refuse_bpum_posts(int answer)
{
    std::lock_guard<std::mutex> guard(lock);
    refusal = answer;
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
    if (module == BPUM) {
        char text[32];
        snprintf(text, sizeof text, "BPUM 0x%x", static_cast<unsigned>(msg_id));
        azurn_testing::record_layer_call(text);
        std::lock_guard<std::mutex> guard(lock);
        posts.emplace_back(msg_id, param);
        if (refusal != 0)
            return refusal;
    }
    return __real_sup_post_message(module, msg_id, param);
}
