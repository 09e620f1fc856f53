#include "azurn_log.h"
#include "blm_utility.h"

#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <atomic>

namespace
{

// One delayed message at a time; the timer thread clears the mark when it posts, after it read
// the message: the mark is the hand-over, taken and given back atomically.
struct DelayedPost {
    std::atomic<uint8_t> pending;
    uint8_t module;
    uint32_t message;
    uint32_t parameter;
};

DelayedPost slot;

void post_now(uint32_t, uint32_t)
{
    sup_post_message(slot.module, slot.message, slot.parameter);
    slot.pending.store(0, std::memory_order_release);
}

} // namespace

extern "C" int delayed_sup_post_message(uint32_t module, uint32_t messageId, uint32_t parameter,
                                        uint32_t delayMs)
{
    if (slot.pending.exchange(1, std::memory_order_acquire) != 0)
        return 0;
    slot.module = static_cast<uint8_t>(module);
    slot.message = messageId;
    slot.parameter = parameter;
    if (sup_set_timer(post_now, delayMs, 0, nullptr, 0) != 0) {
        // Without its timer the message never goes: keep the slot free for the next post.
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __FILE__);
        slot.pending.store(0, std::memory_order_release);
        return 0;
    }
    return 1;
}

extern "C" void delayed_stop(void)
{
    sup_clear_timers_by_callback(post_now, 0);
    slot.pending.store(0, std::memory_order_release);
}
