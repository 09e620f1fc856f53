// The blackbox recorder's context, its pool and its thread's start and stop.
#include "blackbox.h"

#include <stdlib.h>

#include <new>

#include "app_log.h"
#include "kutils/sys_prop.h"

#define BLACKBOX_STACK 16384

extern "C" {
// One handle for the process, not one per context; null means that there is no thread to stop.
sup_thread_handle BLACKBOX_ThreadHandle;
sup_thread BLACKBOX_ThreadId;
}

namespace
{

// An empty property gives the default without a complaint; text without a number or a value out of
// range gives the default with an error line. So "639999" yields 2560000, while "640000" is taken
// as it is.
uint32_t pool_size()
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get("persist.tamber-prog.bbxfifosize", value, "");
    int32_t size = BLACKBOX_FIFO_SIZE_DEFAULT;
    if (value[0] != '\0') {
        char *end = nullptr;
        long parsed = strtol(value, &end, 10);
        // The upper bound keeps the cast to int32_t below exact.
        if (end == value || parsed < BLACKBOX_FIFO_SIZE_MIN || parsed > INT32_MAX)
            APP_LOG(rezodadavo, SUP_LOG_ERR, "Invalid value of bbxfifosize (%s), min : %d\n", value,
                    BLACKBOX_FIFO_SIZE_MIN);
        else
            size = static_cast<int32_t>(parsed);
    }
    APP_LOG(rezodadavo, SUP_LOG_INFO, "=> bbxfifosize = %d (default = %d , min = %d)\n", size,
            BLACKBOX_FIFO_SIZE_DEFAULT, BLACKBOX_FIFO_SIZE_MIN);
    return static_cast<uint32_t>(size);
}

} // namespace

extern "C" {

BLACKBOX_context_t *BLACKBOX_New(void)
{
    auto *context = new (std::nothrow) BLACKBOX_context_t{};
    if (context == nullptr) {
        APP_LOG(BLACKBOX, SUP_LOG_ERR, "blackbox context cannot be allocated");
        return nullptr;
    }
    uint32_t size = pool_size();
    // Starts at zero, so the writer sleeps until the first BLACKBOX_Commit.
    sup_sem_init(&context->sem, 0);
    context->pool = karvo_fifo_memorypool_create(size, KARVO_FIFO_DEFAULT_ALIGNMENT);
    if (context->pool == nullptr) {
        sup_sem_destroy(&context->sem);
        delete context;
        return nullptr;
    }
    return context;
}

int BLACKBOX_Start(BLACKBOX_context_t *context)
{
    if (context == nullptr) {
        APP_LOG(BLACKBOX, SUP_LOG_ERR, "NULL ARG");
        return BLACKBOX_ERR_NULL;
    }
    // The thread works on the context itself, so the context must live until BLACKBOX_Stop has
    // returned.
    if (sup_thread_create(&BLACKBOX_ThreadHandle, &BLACKBOX_ThreadId, 0, BLACKBOX_ThreadHandler,
                          context, BLACKBOX_STACK, "Blackbox") != 0) {
        APP_LOG(BLACKBOX, SUP_LOG_ERR, "Error creating thread");
        return BLACKBOX_ERR_THREAD;
    }
    sup_thread_resume(BLACKBOX_ThreadHandle);
    return BLACKBOX_OK;
}

int BLACKBOX_Stop(BLACKBOX_context_t *context)
{
    if (context == nullptr)
        return BLACKBOX_ERR_NULL;
    // The flag goes first, then the post. The other way round, the writer could wake, find no
    // block, see no stop and sleep again for good. Once awake it writes at most one more block;
    // any others stay in the pool.
    context->stop.store(1);
    sup_sem_post(&context->sem);
    if (BLACKBOX_ThreadHandle != nullptr)
        sup_thread_delete(BLACKBOX_ThreadHandle);
    // A second stop then finds no thread and skips the delete.
    BLACKBOX_ThreadHandle = nullptr;
    return BLACKBOX_OK;
}

// To be called only once the thread has ended, since the writer uses the pool, its lock and the
// semaphore up to its last step.
void BLACKBOX_Delete(BLACKBOX_context_t **pointer)
{
    if (pointer == nullptr || *pointer == nullptr)
        return;
    BLACKBOX_context_t *context = *pointer;
    sup_mutex_destroy(&context->pool->lock);
    free(context->pool);
    sup_sem_destroy(&context->sem);
    delete context;
    *pointer = nullptr;
}

void *BLACKBOX_Reserve(BLACKBOX_context_t *context, uint32_t size)
{
    return fifo_management_get_bloc(context->pool, nullptr, size);
}

// One call per filled block: each count lets the writer take one block, and without it the writer
// stays asleep.
void BLACKBOX_Commit(BLACKBOX_context_t *context)
{
    sup_sem_post(&context->sem);
}

} // extern "C"
