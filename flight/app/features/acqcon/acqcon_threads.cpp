// The two real-time threads of the 200 Hz loop, their start and their stop.
#include <sched.h>

#include "acqcon_context.h"
#include "app_log.h"
#include "cpu_load.h"
#include "hal_context.h"
#include "hal_cycle.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_time.h"

// Bytes of stack for each of the two threads.
#define ACQCON_THREAD_STACK 32768
// 100 ms. make_real_time sleeps this long for each thread, so a full start takes at least 200 ms.
#define ACQCON_SETTLE_US 100000
#define ACQCON_CPU 1
// 99 is the highest SCHED_FIFO priority on Linux. Both threads are pinned to the same CPU, so the
// acquisition thread at 99 preempts the computing one at 98, and sampling does not wait for a
// cycle to end.
#define HAL_THREAD_PRIORITY 99
#define NIMBRAL_THREAD_PRIORITY 98
#define SHARE_WAIT_PRINTED_US 100000

extern "C" {
// Start fills these ids and Stop clears them. They are globals rather than context fields, so one
// pair of threads can be tracked per process.
sup_thread_handle ACQCON_hal_Thread_Id;
sup_thread ACQCON_hal_Thread_Handle;
sup_thread_handle ACQCON_nimbral_Thread_Id;
sup_thread ACQCON_nimbral_Thread_Handle;

void ACQON_hal_Thread_handler(void *arg);
void ACQCON_nimbral_Thread_Handler(void *arg);
}

namespace
{

// True for the one state STOP_REQUESTED. A thread may therefore loop before RUNNING is stored, as
// the HAL thread does during the start.
bool stop_requested(const ACQCON_context_t *context)
{
    return context->state.load() == ACQCON_STATE_STOP_REQUESTED;
}

/* Pinned and real-time once created; refused on a host without the right, which is fine. */
void make_real_time(const sup_thread &thread, int priority)
{
    // The pause leaves the new thread time to store its id before the load below.
    sup_thread_udelay(ACQCON_SETTLE_US);
    /* The thread writes its own kernel id; 0 would aim both calls at the caller. */
    const int32_t tid = __atomic_load_n(&thread.tid, __ATOMIC_ACQUIRE);
    // Still no id after the pause: the thread keeps the scheduling it was created with and the
    // start goes on.
    if (tid == 0)
        return;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(ACQCON_CPU, &cpus);
    sched_setaffinity(tid, sizeof cpus, &cpus);
    struct sched_param param = {};
    param.sched_priority = priority;
    sched_setscheduler(tid, SCHED_FIFO, &param);
}

} // namespace

extern "C" {

// Producer side of the share ring: waits for the sensors' data-ready, reads a sample into a ring
// buffer and releases it to the other thread. It leaves the loop only between two turns, once a
// stop is requested.
void ACQON_hal_Thread_handler(void *arg)
{
    auto *context = static_cast<ACQCON_context_t *>(arg);
    HAL_context_t *hal = context->hal;
    // Index of the buffer this thread owns, -1 for none. It outlives a turn on purpose: after a
    // failed read or release the same buffer is used again. With buffer 2 held and HAL_read
    // failing, the next turn skips the request and reads into 2 again, so no buffer is lost to the
    // ring.
    int held = -1;
    while (!stop_requested(context)) {
        HAL_wait_drdy(hal);
        if (held < 0) {
            held = HAL_share_acq_get_buffer2write(&hal->share);
            if (held < 0) {
                APP_LOG(rezodadavo, SUP_LOG_ERR,
                        "HAL_thread_handler: ERROR, could not get buffer to read (err: %d)\n",
                        held);
                continue;
            }
        }
        int result = HAL_read(hal, held);
        if (result != 0) {
            APP_LOG(rezodadavo, SUP_LOG_ERR,
                    "HAL_thread_handler: ERROR reading sensors (Error %d)\n", result);
            continue;
        }
        // Ownership ends only when the release succeeds.
        if (HAL_share_write_release(&hal->share, held) == 0)
            held = -1;
        else
            APP_LOG(rezodadavo, SUP_LOG_ERR, "HAL_thread_handler: Error releasing buffer\n");
    }
}

// Consumer side: waits for a released sample and runs one control cycle on its index. A failed
// wait is logged and leads back to the stop test, without a cycle on an invalid index.
void ACQCON_nimbral_Thread_Handler(void *arg)
{
    auto *context = static_cast<ACQCON_context_t *>(arg);
    while (!stop_requested(context)) {
        int index =
            HAL_share_wait(&context->hal->share, context->last_sequence, SHARE_WAIT_PRINTED_US);
        if (index < 0) {
            APP_LOG(rezodadavo, SUP_LOG_ERR,
                    "NimbralThread: ERROR waiting for buffer (buffer_read = %d)\n", index);
            continue;
        }
        ACQCON_Nimbral_Cycle(context, index);
    }
    /* The CPU-load report is written before this thread may end. */
    if (context->options != nullptr && context->options->cpu_load)
        sup_flag_wait(&flag_cpu_charge, 1, 1);
}

// Starts the HAL thread first, so samples are on their way before the consumer waits for them.
// Each thread is created, made real-time and only then resumed.
int ACQCON_Start(ACQCON_context_t *context)
{
    if (context == nullptr)
        return ACQCON_ERR_INIT;
    if (sup_thread_create(&ACQCON_hal_Thread_Id, &ACQCON_hal_Thread_Handle, HAL_THREAD_PRIORITY,
                          ACQON_hal_Thread_handler, context, ACQCON_THREAD_STACK, "hal") != 0)
        return ACQCON_ERR_THREAD;
    make_real_time(ACQCON_hal_Thread_Handle, HAL_THREAD_PRIORITY);
    sup_thread_resume(ACQCON_hal_Thread_Id);
    if (sup_thread_create(&ACQCON_nimbral_Thread_Id, &ACQCON_nimbral_Thread_Handle,
                          NIMBRAL_THREAD_PRIORITY, ACQCON_nimbral_Thread_Handler, context,
                          ACQCON_THREAD_STACK, "nimbral") != 0)
        return ACQCON_ERR_THREAD;
    // Stored only when both threads exist, and before the second one is resumed.
    context->state.store(ACQCON_STATE_RUNNING);
    make_real_time(ACQCON_nimbral_Thread_Handle, NIMBRAL_THREAD_PRIORITY);
    sup_thread_resume(ACQCON_nimbral_Thread_Id);
    return ACQCON_OK;
}

// Stops the motors before touching the threads, then ends the consumer ahead of the producer.
int ACQCON_Stop(ACQCON_context_t *context)
{
    if (context == nullptr)
        return ACQCON_ERR_INIT;
    APP_LOG(HAL_NIMBRAL, SUP_LOG_INFO, "Stop acqon thread");
    HAL_context_t *hal = context->hal;
    // The new state and the motor stop go out under one hold of send_lock, so another holder of
    // the lock sees either neither or both and cannot send between them.
    sup_mutex_lock(&context->send_lock);
    context->state.store(ACQCON_STATE_STOP_REQUESTED);
    APP_LOG(HAL_NIMBRAL, SUP_LOG_INFO, "Stop BLDC");
    HAL_motor_command_set_type(&hal->HAL_command.command, HAL_MOTOR_STOP);
    hal->HAL_command.HAL_leds_command = static_cast<int32_t>(0xFFFFFFFFu);
    HAL_send(hal);
    sup_mutex_unlock(&context->send_lock);
    APP_LOG(HAL_NIMBRAL, SUP_LOG_INFO, "Stop HAL");
    HAL_share_stop(&hal->share);
    APP_LOG(HAL_NIMBRAL, SUP_LOG_INFO, "Stopping thread Nimbral...");
    if (ACQCON_nimbral_Thread_Id != nullptr)
        sup_thread_delete(ACQCON_nimbral_Thread_Id);
    APP_LOG(HAL_NIMBRAL, SUP_LOG_INFO, "Stopping thread HAL...");
    if (ACQCON_hal_Thread_Id != nullptr)
        sup_thread_delete(ACQCON_hal_Thread_Id);
    // Cleared so that a later Stop does not delete the same threads twice.
    ACQCON_nimbral_Thread_Id = nullptr;
    ACQCON_hal_Thread_Id = nullptr;
    context->state.store(ACQCON_STATE_STOPPED);
    return ACQCON_OK;
}

} // extern "C"
