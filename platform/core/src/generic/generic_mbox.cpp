/*
 * A mailbox of single 32-bit words, built on sup_mbox2 with a message size of 4 bytes. Each call
 * forwards the word's address to the matching sup_mbox2 call and warns about results it doesn't
 * expect.
 */
#include "ozl/sup_mbox.h"

#include "ozl/ozl_assert.h"

#include <cerrno>

extern "C" int sup_mbox_create(sup_mbox *mbox, int32_t capacity)
{
    OZL_ASSERT(mbox != nullptr);
    int ret = sup_mbox2_create(&mbox->box, sizeof(uint32_t), capacity);
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" int sup_mbox_destroy(sup_mbox *mbox)
{
    OZL_ASSERT(mbox != nullptr);
    int ret = sup_mbox2_destroy(&mbox->box);
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" int sup_mbox_put(sup_mbox *mbox, uint32_t word)
{
    OZL_ASSERT(mbox != nullptr);
    int ret = sup_mbox2_put(&mbox->box, &word);
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" int sup_mbox_tryput(sup_mbox *mbox, uint32_t word)
{
    OZL_ASSERT(mbox != nullptr);
    int ret = sup_mbox2_tryput(&mbox->box, &word);
    // 11 is EAGAIN on Linux: a full mailbox is a normal outcome here and draws no warning.
    OZL_WARN(ret == 0 || ret == 11);
    return ret;
}

extern "C" int sup_mbox_timedput(sup_mbox *mbox, uint32_t word, uint64_t deadline_ms)
{
    OZL_ASSERT(mbox != nullptr);
    int ret = sup_mbox2_timedput(&mbox->box, &word, deadline_ms);
    OZL_WARN(ret == 0 || ret == 110);
    return ret;
}

// Returns the word itself, so a result of 0 means either a failed wait or a posted 0. Senders that
// need to tell them apart should avoid posting 0.
extern "C" uint32_t sup_mbox_get(sup_mbox *mbox)
{
    OZL_ASSERT(mbox != nullptr);
    uint32_t word = 0;
    return sup_mbox2_get(&mbox->box, &word) == 0 ? word : 0;
}

extern "C" uint32_t sup_mbox_tryget(sup_mbox *mbox)
{
    OZL_ASSERT(mbox != nullptr);
    uint32_t word = 0;
    return sup_mbox2_tryget(&mbox->box, &word) == 0 ? word : 0;
}

// Unlike the other two getters, keeps status and word apart, so a received 0 is distinct from a
// timeout.
extern "C" int sup_mbox_timedget(sup_mbox *mbox, uint32_t *word, uint64_t deadline_ms)
{
    OZL_ASSERT(mbox != nullptr);
    OZL_ASSERT(word != nullptr);
    int ret = sup_mbox2_timedget(&mbox->box, word, deadline_ms);
    OZL_WARN(ret == 0 || ret == 110);
    return ret;
}

extern "C" int sup_mbox_count(sup_mbox *mbox)
{
    OZL_ASSERT(mbox != nullptr);
    int ret = sup_mbox2_count(&mbox->box);
    OZL_WARN(ret != -1);
    return ret;
}
