/*
 * Runs language jobs on one worker thread. KETL_Task_Notify copies an action into a free slot and
 * posts the slot's number to the mailbox; task_main takes the number, runs the action, calls the
 * callback on the worker thread and frees the slot. While the thread lives, the mutex guards the
 * running flag and the slots' free flags. An init call must come first, because until then notify
 * and stop both fail. KETL_Task_Stop clears the running flag and posts a word to wake the thread.
 */
#include "ketl/ketl_task.h"

#include "ketl/ketl_mngt.h"
#include "ketl/ketl_os.h"
#include "ketl_log.h"
#include "ozl/ozl_assert.h"

#include <string.h>

namespace
{
constexpr int32_t kDefaultPriority = 26;
constexpr int32_t kMailboxWords = 10;
constexpr uint32_t kStackBytes = 16144;
// The stop word; slot n travels as n + kFirstSlotWord, so that words fit 32 bits everywhere.
constexpr uint32_t kStopWord = 1;
// Starts at 2 because 1 is the stop word and ketl_mbox_put refuses 0; slot 0 therefore travels as
// 2.
constexpr uint32_t kFirstSlotWord = 2;

struct Task {
    ketl_mutex mutex;
    uint8_t running;
    KETL_TASK_CALLBACK callback;
    KETL_TASK_ACTION slots[KETL_TASK_SLOTS];
    ketl_mbox mailbox;
    ketl_thread thread;
    bool started;
};
Task task;

// Copies nb_parameters entries and leaves the rest of the slot as it was, so the count must be
// checked against the array size beforehand.
void copy_action(KETL_TASK_ACTION *to, const KETL_TASK_ACTION *from)
{
    to->free = from->free;
    to->action = from->action;
    to->nb_parameters = from->nb_parameters;
    memcpy(to->parameters, from->parameters, from->nb_parameters * sizeof from->parameters[0]);
}

// The result goes to the callback. For a language check it is 0 whether or not languages were
// deleted; the log tells the two apart.
int32_t run(const KETL_TASK_ACTION &action)
{
    switch (action.action) {
    case KETL_TASK_LOAD_LANGUAGES:
        KETL_LOG(3, "KETL Task Loading Languages");
        return static_cast<int32_t>(KETL_LoadAllLanguages());
    case KETL_TASK_CHECK_LANGUAGES:
        KETL_LOG(3, "KETL Task Checking Languages");
        if (KETL_CheckLanguages(action.parameters[0] != 0, action.parameters[1] != 0) != 0) {
            KETL_LOG(2, "KETL Checking completed...");
            KETL_LOG(2, "Some languages have been deleted!");
        } else {
            KETL_LOG(3, "KETL Checking completed successfuly!");
        }
        return 0;
    default:
        KETL_LOG(2, "Warning : KETL Task Action not found!");
        return 0;
    }
}

bool is_running()
{
    ketl_mutex_lock(&task.mutex);
    bool running = task.running != 0;
    ketl_mutex_unlock(&task.mutex);
    return running;
}

void task_main(void *)
{
    while (is_running()) {
        uint32_t word = ketl_mbox_get(&task.mailbox);
        // Checked again after the wait: once a stop is asked, the word may be kStopWord, which is
        // no slot number. Slots still queued at that point aren't run.
        if (!is_running())
            return;
        OZL_ASSERT(word >= kFirstSlotWord && word < kFirstSlotWord + KETL_TASK_SLOTS);
        KETL_TASK_ACTION &slot = task.slots[word - kFirstSlotWord];
        int32_t result = run(slot);
        if (task.callback != NULL)
            task.callback(slot.action, result);
        ketl_mutex_lock(&task.mutex);
        // Freed after the callback, so a notify from within it can't overwrite the action being
        // reported.
        slot.free = 1;
        ketl_mutex_unlock(&task.mutex);
    }
}

uint32_t post(uint32_t action, uint32_t count, const uint16_t *parameters)
{
    KETL_TASK_ACTION a{};
    a.action = action;
    a.nb_parameters = count;
    if (count > 0)
        memcpy(a.parameters, parameters, count * sizeof parameters[0]);
    return KETL_Task_Notify(&a);
}
} // namespace

extern "C" {

uint32_t KETL_Task_Init(KETL_TASK_CALLBACK callback)
{
    if (callback == NULL)
        return KETL_RETURN_FAILED;
    return KETL_Task_Init_Common(callback, kDefaultPriority);
}

uint32_t KETL_Task_Init_Extended(const KETL_TASK_INIT_PARAMS *params)
{
    if (params == NULL || params->callback == NULL)
        return KETL_RETURN_FAILED;
    return KETL_Task_Init_Common(params->callback, params->priority);
}

uint32_t KETL_Task_Init_Common(KETL_TASK_CALLBACK callback, int32_t priority)
{
    uint32_t ret = ketl_mutex_init(&task.mutex, 0);
    OZL_ASSERT(ret == KETL_RETURN_OK);
    ret = KETL_LanguageInit();
    OZL_ASSERT(ret == KETL_RETURN_OK);
    // Set before the thread can run, so that a stop asked before its first wake-up holds.
    task.running = 1;
    task.callback = callback;
    // A stop can leave slots marked busy, so a new start frees them all.
    for (KETL_TASK_ACTION &slot : task.slots) {
        slot = KETL_TASK_ACTION{};
        slot.free = 1;
    }
    // Slots and mailbox must be ready before the thread is resumed, since task_main uses them.
    ret = ketl_mbox_create(&task.mailbox, kMailboxWords);
    OZL_ASSERT(ret == KETL_RETURN_OK);
    ret = ketl_thread_create(task_main, priority, "KETL Task", NULL, kStackBytes, &task.thread);
    OZL_ASSERT(ret == KETL_RETURN_OK);
    ret = ketl_thread_resume(&task.thread);
    OZL_ASSERT(ret == KETL_RETURN_OK);
    task.started = true;
    return KETL_RETURN_OK;
}

uint32_t KETL_Task_LoadLanguages(void)
{
    return post(KETL_TASK_LOAD_LANGUAGES, 0, NULL);
}

uint32_t KETL_Task_CheckLanguages(uint8_t flag1, uint8_t delete_flag)
{
    const uint16_t parameters[2] = {flag1, delete_flag};
    return post(KETL_TASK_CHECK_LANGUAGES, 2, parameters);
}

uint32_t KETL_Task_Notify(const KETL_TASK_ACTION *action)
{
    if (action == NULL || action->nb_parameters > KETL_TASK_MAX_PARAMS || !task.started)
        return KETL_RETURN_FAILED;
    KETL_LOG(3, "KETL Task: new action %d", static_cast<int>(action->action));
    ketl_mutex_lock(&task.mutex);
    uint32_t n = 0;
    while (n < KETL_TASK_SLOTS && task.slots[n].free == 0)
        ++n;
    if (n == KETL_TASK_SLOTS) {
        ketl_mutex_unlock(&task.mutex);
        KETL_LOG(1, "KETL Task: no free slot for action %d", static_cast<int>(action->action));
        return KETL_RETURN_FAILED;
    }
    KETL_LOG(3, "Slot %d is free", static_cast<int>(n));
    copy_action(&task.slots[n], action);
    // Set after the copy, which brings along the caller's own free value.
    task.slots[n].free = 0;
    ketl_mutex_unlock(&task.mutex);
    return ketl_mbox_put(&task.mailbox, kFirstSlotWord + n);
}

uint32_t KETL_Task_Stop(void)
{
    if (!task.started)
        return KETL_RETURN_FAILED;
    // The flag is cleared before the word is posted; the other way round, the thread could wake,
    // still see running set and take kStopWord for a slot.
    ketl_mutex_lock(&task.mutex);
    task.running = 0;
    ketl_mutex_unlock(&task.mutex);
    uint32_t ret = ketl_mbox_put(&task.mailbox, kStopWord);
    // The stopper owns the ended thread: it waits for it, so a later start reuses a free record
    // and makes a mailbox of its own.
    if (ret == KETL_RETURN_OK)
        ret = ketl_thread_delete(&task.thread);
    // After a failure started stays true and the mailbox is kept, so the stop can be tried again.
    task.started = ret != KETL_RETURN_OK;
    if (!task.started)
        sup_mbox_destroy(&task.mailbox.box);
    return ret;
}
}
