/*
 * Lets threads wait until some or all bits of a mask are set in a shared 32-bit value. The value
 * changes only under the flag's mutex; setting bits wakes every waiter, and each tests its own
 * mask and mode again. The waits and the poll return the whole value seen at the moment of
 * success, and 0 when the condition wasn't met.
 */
#include "ozl/sup_flag.h"

#include "ozl/ozl_assert.h"

#include <cerrno>

namespace
{

// Under the flag's mutex: the value when the mode is satisfied (reset by mode bit 1), else 0.
uint32_t test(sup_flag *flag, uint32_t mask, uint32_t mode, bool *satisfied)
{
    uint32_t v = flag->value;
    // With value 6 and mask 3, any-bit mode is satisfied by bit 2, while SUP_FLAG_ALL is not, as
    // bit 1 is missing. A mask of 0 satisfies neither mode.
    if ((mode & SUP_FLAG_ALL) != 0)
        *satisfied = mask != 0 && (v & mask) == mask;
    else
        *satisfied = (v & mask) != 0;
    if (!*satisfied)
        return 0;
    // Clears the whole value, not just the masked bits: value 6 with mask 2 returns 6 and leaves
    // 0.
    if ((mode & SUP_FLAG_CLEAR) != 0)
        flag->value = 0;
    return v;
}

} // namespace

extern "C" int sup_flag_init(sup_flag *flag)
{
    OZL_ASSERT(flag != nullptr);
    flag->value = 0;
    int ret = sup_mutex_init(&flag->mutex, 0);
    if (ret != 0)
        return ret;
    ret = sup_cond_init(&flag->cond, &flag->mutex);
    if (ret != 0)
        sup_mutex_destroy(&flag->mutex);
    return ret;
}

extern "C" int sup_flag_destroy(sup_flag *flag)
{
    OZL_ASSERT(flag != nullptr);
    int ret = sup_cond_destroy(&flag->cond);
    int ret1 = sup_mutex_destroy(&flag->mutex);
    return ret != 0 ? ret : ret1;
}

extern "C" int sup_flag_set(sup_flag *flag, uint32_t bits)
{
    OZL_ASSERT(flag != nullptr);
    sup_mutex_lock(&flag->mutex);
    flag->value |= bits;
    // Waiters may have different masks, so waking just one could pick a thread these bits don't
    // help.
    int ret = sup_cond_broadcast(&flag->cond);
    sup_mutex_unlock(&flag->mutex);
    return ret;
}

extern "C" int sup_flag_clear(sup_flag *flag, uint32_t bits)
{
    OZL_ASSERT(flag != nullptr);
    sup_mutex_lock(&flag->mutex);
    flag->value &= ~bits;
    sup_mutex_unlock(&flag->mutex);
    return 0;
}

extern "C" uint32_t sup_flag_getvalue(sup_flag *flag)
{
    OZL_ASSERT(flag != nullptr);
    sup_mutex_lock(&flag->mutex);
    uint32_t v = flag->value;
    sup_mutex_unlock(&flag->mutex);
    return v;
}

extern "C" uint32_t sup_flag_wait(sup_flag *flag, uint32_t mask, uint32_t mode)
{
    OZL_ASSERT(flag != nullptr);
    if (pthread_mutex_lock(&flag->mutex.lock) != 0)
        return 0;
    bool satisfied;
    uint32_t v = test(flag, mask, mode, &satisfied);
    // A wake-up proves nothing by itself: other bits may have been set, or another waiter with
    // SUP_FLAG_CLEAR may have taken them first.
    while (!satisfied) {
        if (sup_cond_wait(&flag->cond) != 0)
            break;
        v = test(flag, mask, mode, &satisfied);
    }
    sup_mutex_unlock(&flag->mutex);
    return v;
}

extern "C" uint32_t sup_flag_timedwait(sup_flag *flag, uint32_t mask, uint32_t mode,
                                       uint64_t deadline_ms)
{
    OZL_ASSERT(flag != nullptr);
    sup_mutex_lock(&flag->mutex);
    bool satisfied;
    uint32_t v = test(flag, mask, mode, &satisfied);
    while (!satisfied) {
        // The deadline is a point in time, so repeated wake-ups don't prolong the wait. On a
        // timeout v still holds the 0 of the last failed test.
        int ret = sup_cond_timedwait(&flag->cond, deadline_ms);
        if (ret == ETIMEDOUT)
            break;
        OZL_ASSERT(ret == 0);
        v = test(flag, mask, mode, &satisfied);
    }
    sup_mutex_unlock(&flag->mutex);
    return v;
}

extern "C" uint32_t sup_flag_poll(sup_flag *flag, uint32_t mask, uint32_t mode)
{
    OZL_ASSERT(flag != nullptr);
    sup_mutex_lock(&flag->mutex);
    bool satisfied;
    uint32_t v = test(flag, mask, mode, &satisfied);
    sup_mutex_unlock(&flag->mutex);
    return v;
}
