/*
 * Provides one-shot and periodic timers whose callbacks run on one of two threads, the second of
 * which holds the K7 mutex around them. Arming claims a slot and sets its alarm; the expiry only
 * sets the slot's bit in its thread's flag, and that thread runs the callback. The slot's lock
 * guards its state but is released during the callback. A cancelled slot that may have expired
 * already is freed by its thread, not by the canceller. sup_init_timers must run before
 * sup_set_timer.
 */
#include "ozl/sup_timer.h"

#include "ozl/ozl_assert.h"
#include "ozl/ozl_log.h"
#include "ozl/sup_flag.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_thread_wtd.h"
#include "ozl/sup_time.h"
#include "ozl/supervis.h"

#include <atomic>

namespace
{

constexpr uint32_t timer_stack_size = 16144;
constexpr int32_t no_timer = -1;
// 26 bits, which with the 6 slot bits below them fill a 32-bit id. Slot 5 with generation 3 gives
// 5 | 3 << 6 = 197.
constexpr uint32_t generation_mask = 0x03FFFFFF;
constexpr int timer_threads = 2;
// Wakes a timer thread to stop. No slot uses it, so a cancelled slot that clears its own bit
// cannot swallow the wake-up.
constexpr uint32_t stop_bit = 1u << 31;
// Index 1 is the thread that runs callbacks under K7.
const char *const thread_names[timer_threads] = {"VantorAL_TIMER", "VantorAL_TIMER_K7"};

SUP_TIMER timers[SUP_MAX_TIMERS];
sup_flag thread_flags[timer_threads];
std::atomic<int> stop_words[timer_threads];
sup_thread thread_records[timer_threads];
sup_thread_handle thread_handles[timer_threads];
int sup_timer_init_done;
std::atomic<uint32_t> generation{0};

// Atomic because sup_set_timer and sup_destroy_timers look at the state before they take the
// slot's lock.
int32_t read_state(const SUP_TIMER &t)
{
    return __atomic_load_n(&t.state, __ATOMIC_ACQUIRE);
}
void write_state(SUP_TIMER &t, int32_t state)
{
    __atomic_store_n(&t.state, state, __ATOMIC_RELEASE);
}

uint32_t bit(int slot)
{
    return 1u << slot;
}

// Resetting the id makes a late sup_clear_timer with the old one fail its comparison.
void free_slot(SUP_TIMER &t)
{
    write_state(t, SUP_TIMER_FREE);
    t.id = no_timer;
    t.callback = nullptr;
}

// The expiry, on the process timer thread: only marks the slot for its timer thread. The
// kernel's expiry does not order the arming's writes before this read: the slot's lock does.
// The mark is set under that lock, and only for an armed slot: a cancel or the tear-down, which
// take the lock, find the expiry done or make it a no-op, never one still setting the flag.
void expire(sup_alarm *, void *arg)
{
    const auto slot = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
    SUP_TIMER &t = timers[slot];
    sup_mutex_lock(&t.lock);
    const int32_t state = read_state(t);
    if (state == SUP_TIMER_ARMED_PERIODIC || state == SUP_TIMER_ARMED_ONESHOT)
        sup_flag_set(&thread_flags[t.thread], bit(slot));
    sup_mutex_unlock(&t.lock);
}

// With the slot's lock held (but from the tear-down).
void cancel(int slot)
{
    SUP_TIMER &t = timers[slot];
    const int32_t state = read_state(t);
    // Slots that are free, reserved or already cancelled are left alone, so clearing twice does no
    // harm.
    if (state != SUP_TIMER_ARMED_PERIODIC && state != SUP_TIMER_ARMED_ONESHOT)
        return;
    int armed = 0;
    sup_alarm_clear2(&t.alarm, &armed);
    // Only a one-shot can be freed here. A periodic alarm is still set after each expiry, so an
    // earlier one may have left its bit waiting for the thread; such a slot has to go through
    // CANCELLED.
    if (state == SUP_TIMER_ARMED_ONESHOT && armed != 0) {
        free_slot(t); // it never expired
        return;
    }
    write_state(t, SUP_TIMER_CANCELLED);
    // A running callback is followed by the thread's look at the state anyway.
    if (t.running == 0)
        sup_flag_set(&thread_flags[t.thread], bit(slot));
}

void run_slot(int thread, int slot)
{
    SUP_TIMER &t = timers[slot];
    sup_thread_wtd_enter();
    // Taken before the K7 lock, so time spent waiting for that mutex counts towards the limit
    // below.
    const int64_t start = sup_time_usec();
    if (thread == 1)
        sup_k7mutex_lock();
    sup_mutex_lock(&t.lock);
    // The timer may have been cancelled since its bit was set; then no callback runs and the slot
    // is just freed.
    int32_t state = read_state(t);
    if (state == SUP_TIMER_ARMED_PERIODIC || state == SUP_TIMER_ARMED_ONESHOT) {
        t.running = 1;
        sup_timer_callback callback = t.callback;
        const uint32_t param = t.parameter;
        // Released so that the callback can clear its own timer, which takes this lock. The
        // running mark tells cancel that this thread will look at the state again.
        sup_mutex_unlock(&t.lock);
        callback(state == SUP_TIMER_ARMED_PERIODIC ? SUP_MSG_TIMER_PERIODIC : SUP_MSG_TIMER_ONESHOT,
                 param);
        sup_mutex_lock(&t.lock);
        t.running = 0;
        state = read_state(t); // the callback may have cleared or re-armed it
    }
    switch (state) {
    // Freed after the callback, so the id stays valid while it runs.
    case SUP_TIMER_ARMED_ONESHOT:
        free_slot(t);
        break;
    case SUP_TIMER_CANCELLED:
        // Left set, the bit would wake the thread again for a slot that may by then hold a new
        // timer, whose callback would run too early.
        sup_flag_clear(&thread_flags[thread], bit(slot)); // the cancel's own mark
        free_slot(t);
        break;
    case SUP_TIMER_ARMED_PERIODIC:
        break;
    default:
        OZL_LOG(POS, 1, "Invalid timer type %d", static_cast<int>(state));
        break;
    }
    sup_timer_callback callback = t.callback;
    sup_mutex_unlock(&t.lock);
    if (thread == 1)
        sup_k7mutex_unlock();
    const int64_t end = sup_time_usec();
    // The limit is 1000000 microseconds, one second.
    if (sup_thread_wtd_leave() == 1 || end - start > 1000000) {
        OZL_LOG(POS, 1, "sup_thread_wtd_leave TOUT, callback = %p",
                reinterpret_cast<void *>(callback));
        if (thread == 1)
            OZL_LOG(POS, 1, "K7 mutex issue");
    }
}

void timer_thread_body(void *arg)
{
    const auto thread = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
    sup_thread_wtd_register(sup_thread_current(), 1000);
    for (;;) {
        // Takes and clears all set bits at once. Expiries of one slot that pile up before this
        // wait returns merge into a single callback.
        const uint32_t pending =
            sup_flag_wait(&thread_flags[thread], 0xFFFFFFFFu, SUP_FLAG_ANY | SUP_FLAG_CLEAR);
        if (stop_words[thread].load() != 0)
            break;
        // Timers due together run in slot order, not in order of expiry.
        for (int slot = 0; slot < SUP_MAX_TIMERS; ++slot) {
            if ((pending & bit(slot)) != 0)
                run_slot(thread, slot);
        }
    }
    sup_thread_wtd_unregister(sup_thread_current());
}

} // namespace

extern "C" int sup_init_timers(int32_t priority)
{
    for (auto &flag : thread_flags)
        sup_flag_init(&flag);
    for (auto &t : timers) {
        sup_mutex_init(&t.lock, 0);
        // UNUSED means that the slot has no alarm yet; sup_set_timer creates it on first use, and
        // the tear-down skips slots without one.
        write_state(t, SUP_TIMER_UNUSED);
    }
    for (int i = 0; i < timer_threads; ++i) {
        stop_words[i] = 0;
        if (sup_thread_create(&thread_handles[i], &thread_records[i], priority, timer_thread_body,
                              reinterpret_cast<void *>(uintptr_t(i)), timer_stack_size,
                              thread_names[i]) != 0)
            return -12;
        sup_thread_resume(thread_handles[i]);
    }
    sup_timer_init_done = 1;
    return 0;
}

extern "C" void sup_destroy_timers(void)
{
    for (int slot = 0; slot < SUP_MAX_TIMERS; ++slot) {
        SUP_TIMER &t = timers[slot];
        if (read_state(t) == SUP_TIMER_UNUSED)
            continue;
        sup_mutex_lock(&t.lock);
        cancel(slot);
        sup_alarm_destroy(&t.alarm);
        sup_mutex_unlock(&t.lock);
    }
    for (int i = 0; i < timer_threads; ++i) {
        // Set before the flag, so the woken thread sees it and leaves without running the bits
        // still pending.
        stop_words[i] = 1;
        sup_flag_set(&thread_flags[i], stop_bit);
        // The thread must be gone before its flag and the slot locks are destroyed.
        sup_thread_delete(thread_handles[i]);
        sup_flag_destroy(&thread_flags[i]);
    }
    for (auto &t : timers)
        sup_mutex_destroy(&t.lock);
    sup_timer_init_done = 0;
}

extern "C" int sup_set_timer(sup_timer_callback callback, uint64_t delay_ms, uint32_t param,
                             int32_t *id, uint32_t flags)
{
    OZL_ASSERT_TEXT(sup_timer_init_done,
                    "\"sup_init_timers wasn't called\" && sup_timer_init_done");
    int32_t local_id;
    if (id == nullptr)
        id = &local_id;

    int taken = -1;
    for (int slot = 0; slot < SUP_MAX_TIMERS && taken < 0; ++slot) {
        SUP_TIMER &t = timers[slot];
        const int32_t seen = read_state(t);
        if (seen != SUP_TIMER_FREE && seen != SUP_TIMER_UNUSED)
            continue;
        sup_mutex_lock(&t.lock);
        // Read again under the lock, because another caller may have claimed the slot since the
        // first look.
        if (read_state(t) == SUP_TIMER_UNUSED) {
            sup_alarm_init(&t.alarm, expire, reinterpret_cast<void *>(uintptr_t(slot)));
            free_slot(t);
        }
        if (read_state(t) == SUP_TIMER_FREE) {
            const uint32_t gen = (generation.fetch_add(1) + 1) & generation_mask;
            t.id = static_cast<int32_t>(static_cast<uint32_t>(slot) | (gen << 6));
            // Keeps other callers off the slot while its lock is released before arming.
            write_state(t, SUP_TIMER_RESERVED);
            *id = t.id;
            taken = slot;
        }
        sup_mutex_unlock(&t.lock);
    }
    if (taken < 0) {
        OZL_LOG(POS, 1, "sup_set_timer : no free timer");
        *id = no_timer;
        return -12;
    }

    SUP_TIMER &t = timers[taken];
    const bool periodic = (flags & SUP_TIMER_PERIODIC) != 0;
    sup_mutex_lock(&t.lock);
    t.callback = callback;
    write_state(t, periodic ? SUP_TIMER_ARMED_PERIODIC : SUP_TIMER_ARMED_ONESHOT);
    t.thread = (flags & SUP_TIMER_PLAIN_THREAD) != 0 ? 0 : 1;
    t.parameter = param;
    t.running = 0;
    sup_mutex_unlock(&t.lock);
    // Set only after the slot is marked armed: expire ignores any other state, so in the reverse
    // order a timer with delay 0 could be lost. The first expiry is absolute, the period relative,
    // with 0 for a one-shot.
    sup_alarm_set(&t.alarm, static_cast<uint64_t>(sup_time_current()) + delay_ms,
                  periodic ? delay_ms : 0);
    return 0;
}

extern "C" void sup_clear_timer(int32_t id)
{
    // The low 6 bits are the slot: 197 gives 5. The id -1 gives 63, which lies beyond the table
    // and is only logged.
    const int slot = static_cast<int>(static_cast<uint32_t>(id) & 63u);
    if (slot >= SUP_MAX_TIMERS) {
        OZL_LOG(POS, 1, "sup_clear_timer : invalid index %d", slot);
        return;
    }
    SUP_TIMER &t = timers[slot];
    sup_mutex_lock(&t.lock);
    // The whole id is compared, so one from an earlier use of the slot cannot cancel its present
    // timer.
    if (t.id == id)
        cancel(slot);
    else
        OZL_LOG(POS, 1, "Trying to clear invalid timer id %d", static_cast<int>(id));
    sup_mutex_unlock(&t.lock);
}

extern "C" void sup_clear_timers_by_callback(sup_timer_callback callback, uint32_t param)
{
    for (int slot = 0; slot < SUP_MAX_TIMERS; ++slot) {
        SUP_TIMER &t = timers[slot];
        sup_mutex_lock(&t.lock);
        // Both must match, and every matching timer is cancelled, not just the first.
        if (t.callback == callback && t.parameter == param)
            cancel(slot);
        sup_mutex_unlock(&t.lock);
    }
}

// Does not wait for callbacks that are already running.
extern "C" void sup_clear_all_timers(void)
{
    for (int slot = 0; slot < SUP_MAX_TIMERS; ++slot) {
        sup_mutex_lock(&timers[slot].lock);
        cancel(slot);
        sup_mutex_unlock(&timers[slot].lock);
    }
}
