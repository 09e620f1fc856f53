// Bounded FIFO of fixed-size messages: two semaphores count free and used slots, and one
// lock per side serialises writers and readers, so a writer and a reader never wait for
// each other beyond the counts.
#include "ozl/sup_mbox2.h"

#include "ozl/ozl_assert.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

// Only until uses the deadline; callers pass 0 with the other two.
enum class Wait { block, once, until };

int take(sup_sem *sem, Wait wait, uint64_t deadline_ms)
{
    switch (wait) {
    case Wait::block:
        return sup_sem_wait(sem);
    case Wait::once:
        return sup_sem_trywait(sem);
    case Wait::until:
        return sup_sem_timedwait(sem, deadline_ms);
    }
    return EINVAL;
}

// Call with the lock of the side that owns the offset. The buffer is a whole number of messages,
// so the offset lands exactly on its end: with 3 messages of 8 bytes it goes 0, 8, 16, 0.
void advance(const sup_mbox2 *mbox, uint32_t *offset)
{
    *offset += mbox->message_size;
    if (*offset >= mbox->buffer_size)
        *offset = 0;
}

int put(sup_mbox2 *mbox, const void *message, Wait wait, uint64_t deadline_ms)
{
    OZL_ASSERT(mbox != nullptr);
    // Taking a free count first guarantees an empty slot before the lock is held, so a writer
    // waiting on a full mailbox doesn't block others at put_lock.
    int ret = take(&mbox->free, wait, deadline_ms);
    if (ret != 0)
        return ret;
    ret = sup_mutex_lock(&mbox->put_lock);
    if (ret != 0) {
        OZL_WARN(ret == 0);
        return ret;
    }
    std::memcpy(mbox->buffer + mbox->write_offset, message, mbox->message_size);
    advance(mbox, &mbox->write_offset);
    ret = sup_mutex_unlock(&mbox->put_lock);
    OZL_ASSERT(ret == 0);
    // Posted only after the copy, so a reader never gets a half-written slot. Two writers may post
    // in the opposite order to their copies; that does no harm, because copies are serialised and
    // the earlier slot is already complete.
    ret = sup_sem_post(&mbox->used);
    OZL_ASSERT(ret == 0);
    return 0;
}

int get(sup_mbox2 *mbox, void *message, Wait wait, uint64_t deadline_ms)
{
    OZL_ASSERT(mbox != nullptr);
    int ret = take(&mbox->used, wait, deadline_ms);
    if (ret != 0) {
        // A blocking get has no ordinary failure, so any error asserts; the other modes hand
        // EAGAIN or ETIMEDOUT back.
        if (wait == Wait::block)
            OZL_ASSERT(ret == 0);
        return ret;
    }
    ret = sup_mutex_lock(&mbox->get_lock);
    if (ret != 0)
        return ret;
    std::memcpy(message, mbox->buffer + mbox->read_offset, mbox->message_size);
    advance(mbox, &mbox->read_offset);
    ret = sup_mutex_unlock(&mbox->get_lock);
    OZL_ASSERT(ret == 0);
    // The slot counts as free only once the message is copied out; posting earlier would let a
    // writer overwrite it.
    ret = sup_sem_post(&mbox->free);
    OZL_ASSERT(ret == 0);
    return 0;
}

} // namespace

// Returns 0 or an error number. Each failure jumps to the label that undoes the steps already
// done, in reverse order; a failed allocation falls through all of them.
extern "C" int sup_mbox2_create(sup_mbox2 *mbox, uint32_t message_size, int32_t capacity)
{
    OZL_ASSERT(mbox != nullptr);
    if (capacity <= 0) {
        OZL_WARN(capacity > 0);
        return EINVAL;
    }
    // The two counts start at capacity and 0. Every put or get moves one unit from one to the
    // other, so together they never exceed the capacity.
    int ret = sup_sem_init(&mbox->free, static_cast<uint32_t>(capacity));
    if (ret != 0)
        goto fail;
    ret = sup_sem_init(&mbox->used, 0);
    if (ret != 0)
        goto undo_free;
    ret = sup_mutex_init(&mbox->put_lock, 0);
    if (ret != 0)
        goto undo_used;
    ret = sup_mutex_init(&mbox->get_lock, 0);
    if (ret != 0)
        goto undo_put;
    mbox->write_offset = 0;
    mbox->read_offset = 0;
    mbox->message_size = message_size;
    mbox->buffer_size = static_cast<uint32_t>(capacity) * message_size;
    mbox->buffer = static_cast<uint8_t *>(std::malloc(mbox->buffer_size));
    if (mbox->buffer != nullptr)
        return 0;
    ret = ENOMEM;
    OZL_ASSERT(sup_mutex_destroy(&mbox->get_lock) == 0);
undo_put:
    OZL_ASSERT(sup_mutex_destroy(&mbox->put_lock) == 0);
undo_used:
    OZL_ASSERT(sup_sem_destroy(&mbox->used) == 0);
undo_free:
    OZL_ASSERT(sup_sem_destroy(&mbox->free) == 0);
fail:
    OZL_WARN(ret == 0);
    return ret;
}

// No thread may still be using or waiting on the mailbox. Messages not yet read are dropped with
// the buffer.
extern "C" int sup_mbox2_destroy(sup_mbox2 *mbox)
{
    OZL_ASSERT(mbox != nullptr);
    OZL_ASSERT(sup_sem_destroy(&mbox->free) == 0);
    OZL_ASSERT(sup_sem_destroy(&mbox->used) == 0);
    OZL_ASSERT(sup_mutex_destroy(&mbox->put_lock) == 0);
    OZL_ASSERT(sup_mutex_destroy(&mbox->get_lock) == 0);
    std::free(mbox->buffer);
    mbox->buffer = nullptr;
    return 0;
}

// Blocks while the mailbox is full. The message is copied, so the caller's buffer is free for
// reuse on return.
extern "C" int sup_mbox2_put(sup_mbox2 *mbox, const void *message)
{
    int ret = put(mbox, message, Wait::block, 0);
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" int sup_mbox2_tryput(sup_mbox2 *mbox, const void *message)
{
    int ret = put(mbox, message, Wait::once, 0);
    // A full mailbox is expected here and passes silently; only other errors reach the warning.
    if (ret != 0 && ret != EAGAIN)
        OZL_WARN(ret == 0 || ret == 11);
    return ret;
}

extern "C" int sup_mbox2_timedput(sup_mbox2 *mbox, const void *message, uint64_t deadline_ms)
{
    int ret = put(mbox, message, Wait::until, deadline_ms);
    if (ret != 0 && ret != ETIMEDOUT)
        OZL_WARN(ret == 0 || ret == 110);
    return ret;
}

extern "C" int sup_mbox2_get(sup_mbox2 *mbox, void *message)
{
    return get(mbox, message, Wait::block, 0);
}

// Returns EAGAIN at once when nothing is queued, leaving the message buffer untouched.
extern "C" int sup_mbox2_tryget(sup_mbox2 *mbox, void *message)
{
    return get(mbox, message, Wait::once, 0);
}

extern "C" int sup_mbox2_timedget(sup_mbox2 *mbox, void *message, uint64_t deadline_ms)
{
    int ret = get(mbox, message, Wait::until, deadline_ms);
    if (ret != 0 && ret != ETIMEDOUT)
        OZL_WARN(ret == 0 || ret == 110);
    return ret;
}

// A snapshot of the used count: other threads may change it before the caller acts on it. A
// failure comes back as -1.
extern "C" int sup_mbox2_count(sup_mbox2 *mbox)
{
    OZL_ASSERT(mbox != nullptr);
    int ret = sup_sem_getvalue(&mbox->used);
    if (ret == -1)
        ozl_warn("ret != 0xffffffff", __FILE__, __LINE__, __func__);
    return ret;
}
