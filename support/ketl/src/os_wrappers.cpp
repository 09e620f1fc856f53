/*
 * Gives the platform's mutex, mailbox and thread calls one result convention: after a NULL check,
 * status turns a platform result of 0 into KETL_RETURN_OK and other values into
 * KETL_RETURN_FAILED, so the platform's own error code is lost on the way. ketl_mbox_get is the
 * exception, since it returns the word itself. Mailbox and thread calls work on what their create
 * call filled in, so create comes first.
 */
#include "ketl/ketl_os.h"

namespace
{
uint32_t status(int platform_result)
{
    return platform_result == 0 ? KETL_RETURN_OK : KETL_RETURN_FAILED;
}

// Far in the past on the platform clock: a timed get that tries once.
constexpr uint64_t kPastDeadlineMs = 100;
} // namespace

extern "C" {

uint32_t ketl_mutex_init(ketl_mutex *mutex, int recursive)
{
    return mutex == NULL ? KETL_RETURN_FAILED : status(sup_mutex_init(mutex, recursive));
}

uint32_t ketl_mutex_lock(ketl_mutex *mutex)
{
    return mutex == NULL ? KETL_RETURN_FAILED : status(sup_mutex_lock(mutex));
}

uint32_t ketl_mutex_unlock(ketl_mutex *mutex)
{
    return mutex == NULL ? KETL_RETURN_FAILED : status(sup_mutex_unlock(mutex));
}

uint32_t ketl_mutex_destroy(ketl_mutex *mutex)
{
    return mutex == NULL ? KETL_RETURN_FAILED : status(sup_mutex_destroy(mutex));
}

uint32_t ketl_mbox_create(ketl_mbox *mbox, int32_t capacity)
{
    if (mbox == NULL || capacity < 0)
        return KETL_RETURN_FAILED;
    return status(sup_mbox_create(&mbox->box, capacity));
}

// Returns 0 for a NULL mailbox, which no word posted through ketl_mbox_put can equal, because that
// call refuses 0.
uint32_t ketl_mbox_get(ketl_mbox *mbox)
{
    return mbox == NULL ? 0 : sup_mbox_get(&mbox->box);
}

// Each nonzero platform result becomes KETL_RETURN_FAILED, so the code doesn't tell why no word
// came.
uint32_t ketl_mbox_tryget(ketl_mbox *mbox, uint32_t *word)
{
    if (mbox == NULL || word == NULL)
        return KETL_RETURN_FAILED;
    return status(sup_mbox_timedget(&mbox->box, word, kPastDeadlineMs));
}

uint32_t ketl_mbox_put(ketl_mbox *mbox, uint32_t word)
{
    if (mbox == NULL || word == 0)
        return KETL_RETURN_FAILED;
    return status(sup_mbox_put(&mbox->box, word));
}

uint32_t ketl_thread_create(sup_thread_entry entry, int32_t priority, const char *name, void *arg,
                            uint32_t stack_size, ketl_thread *thread)
{
    if (name == NULL || thread == NULL)
        return KETL_RETURN_FAILED;
    return status(sup_thread_create(&thread->handle, &thread->thread, priority, entry, arg,
                                    stack_size, name));
}

uint32_t ketl_thread_resume(ketl_thread *thread)
{
    return thread == NULL ? KETL_RETURN_FAILED : status(sup_thread_resume(thread->handle));
}

uint32_t ketl_thread_delete(ketl_thread *thread)
{
    return thread == NULL ? KETL_RETURN_FAILED : status(sup_thread_delete(thread->handle));
}
}
