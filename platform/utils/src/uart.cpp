/*
 * Gives serial lines small integer ids by keeping them in a fixed table and handing each call on
 * to the line in the slot that the id names. Opening a line claims a free slot and returns its
 * index. Creating a task then ties a thread, a buffer and a function to that slot, and starting
 * reception lets the thread loop: read into the buffer, call the function, read again. Stopping
 * ends the loop through the read itself, and closing releases the slot, so a line with a task has
 * to be stopped before it is closed.
 */
#include "ozl/uart.h"

#include "ozl/ozl_assert.h"
#include "ozl/ozl_log.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_time.h"
#include "ozl/sup_uart.h"
#include "ozl/supervis.h"

#include <cstring>

namespace
{

// Set at init unless the caller passes UART_FLAG_NO_K7; received data is then delivered with the
// K7 mutex held.
constexpr uint8_t kFlagK7 = 0x1;
// Marks a claimed slot. Once it is cleared, the next init may wipe the slot and use it again.
constexpr uint8_t kFlagInUse = 0x2;
constexpr uint64_t kStartDelayMs = 10;
// The read result that ends the receive loop; another nonzero result fails an assertion instead.
constexpr int kEndOfData = 5;

struct UART_TASKINFO {
    sup_uart line;
    uint8_t *buffer;
    uint32_t size;
    UART_task_function task;
    sup_thread_handle thread;
    sup_thread thread_record;
    uint32_t timeout;
    void *arg;
    uint8_t flags;
    void (*connected)(int uart_id, void *arg);
    void (*disconnected)(int uart_id, void *arg);
    void *status_arg;
    bool resumed; // a created thread waits for its resume before it can see a stop
};

// The id handed to callers is the index here. Static storage starts zeroed, so the slots begin
// free.
UART_TASKINFO uart_infos[UART_MAX_ID];

// Indexed by uart id, so it needs at least UART_MAX_ID entries.
const char *const kThreadNames[16] = {
    "VantorAL_UART-0",  "VantorAL_UART-1",  "VantorAL_UART-2",  "VantorAL_UART-3",
    "VantorAL_UART-4",  "VantorAL_UART-5",  "VantorAL_UART-6",  "VantorAL_UART-7",
    "VantorAL_UART-8",  "VantorAL_UART-9",  "VantorAL_UART-10", "VantorAL_UART-11",
    "VantorAL_UART-12", "VantorAL_UART-13", "VantorAL_UART-14", "VantorAL_UART-15"};

// The condition follows UART_MAX_ID but the message spells out 4, so a change of the limit has to
// be made in both texts.
#define UART_CHECK_ID(uart_id)                                                                     \
    OZL_ASSERT_TEXT((uart_id) >= 0 && (uart_id) < UART_MAX_ID, "uart_id >= 0 && uart_id < 4")
#define UART_CHECK_BAD_ID(uart_id)                                                                 \
    OZL_ASSERT_TEXT((uart_id) >= 0 && (uart_id) < UART_MAX_ID,                                     \
                    "\"Bad uart id !!\" && ( uart_id >= 0 )&&( uart_id < 4 )")

// Pointer subtraction counts whole elements, so &uart_infos[2] gives 2. The pointer must lie
// within uart_infos.
int id_of(const UART_TASKINFO *info)
{
    return static_cast<int>(info - uart_infos);
}

// The lower layer knows only the slot pointer given to it at init; this turns it back into the id
// and the argument that the caller expects.
void status_connected(sup_uart *, void *context)
{
    auto *info = static_cast<UART_TASKINFO *>(context);
    if (info->connected != nullptr)
        info->connected(id_of(info), info->status_arg);
}

// Tested apart from the connected function, because a caller may supply only one of the two.
void status_disconnected(sup_uart *, void *context)
{
    auto *info = static_cast<UART_TASKINFO *>(context);
    if (info->disconnected != nullptr)
        info->disconnected(id_of(info), info->status_arg);
}

// Here arg is the callback itself, stored by UART_Create_Task. It must not be null: the loop's
// null test sees this function, not the callback behind it.
void forward_to_callback(int uart_id, uint8_t *buffer, uint32_t count, void *arg)
{
    reinterpret_cast<UART_callback>(arg)(uart_id, buffer, count);
}

void UART_task(void *arg)
{
    // The id travels inside the pointer value, so no memory has to outlive the creation call.
    const int uart_id = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    UART_CHECK_ID(uart_id);
    UART_TASKINFO *info = &uart_infos[uart_id];
    OZL_ASSERT_TEXT(info->buffer != nullptr, "info->buffer != ((void *)0)");
    sup_thread_delay(kStartDelayMs);
    // Drops what the line collected before reception was started, so the first delivery holds only
    // newer data.
    sup_uart_Flush(&info->line, SUP_UART_FLUSH_ALL);
    for (;;) {
        // The read takes the capacity in count and leaves the received length there, so it must be
        // set again on each pass.
        uint32_t count = info->size;
        int res = sup_uart_Read_partial_timeout(&info->line, info->buffer, &count, info->timeout);
        if (res == kEndOfData)
            return; // cancelled, or the peer is gone
        OZL_ASSERT_TEXT(res == 0, "res == 5");
        // Kept in a local so that the lock and the unlock agree even if the flags change during
        // the call.
        const bool k7 = (info->flags & kFlagK7) != 0;
        if (k7)
            sup_k7mutex_lock();
        // The count is not tested first, so the function must cope with whatever length a
        // successful read reports.
        if (info->task != nullptr)
            info->task(uart_id, info->buffer, count, info->arg);
        if (k7)
            sup_k7mutex_unlock();
    }
}

} // namespace

extern "C" int UART_Init2(const char *device_name, uint32_t speed, uint32_t flags,
                          const UART_status *status)
{
    int uart_id = 0;
    // Takes the lowest free slot: with 0 and 1 in use the new id is 2.
    while (uart_id < UART_MAX_ID && (uart_infos[uart_id].flags & kFlagInUse))
        ++uart_id;
    if (uart_id == UART_MAX_ID)
        return -1;
    UART_TASKINFO *info = &uart_infos[uart_id];
    // Clears what an earlier user left, including its thread handle. A thread still running on the
    // slot would be lost here, hence the stop before the close.
    memset(static_cast<void *>(info), 0, sizeof *info);
    info->flags = kFlagInUse;
    // Stored before the line is opened, so that a status change reported during the open already
    // finds them. Without a status they stay null and the adapters do nothing.
    if (status != nullptr) {
        info->connected = status->connected;
        info->disconnected = status->disconnected;
        info->status_arg = status->arg;
    }
    const sup_uart_status adapters = {status_connected, status_disconnected, info};
    if (sup_uart_Init2(&info->line, device_name, speed, flags, &adapters) != 0) {
        OZL_LOG(POS, 1, "Unable to init device %s\n", device_name);
        // Gives the slot back, otherwise each failed open would use up one id for good.
        info->flags &= static_cast<uint8_t>(~kFlagInUse);
        return -1;
    }
    info->timeout = UART_DEFAULT_TIMEOUT_US;
    if (!(flags & UART_FLAG_NO_K7))
        info->flags |= kFlagK7;
    return uart_id;
}

extern "C" int UART_Init(const char *device_name, uint32_t speed, uint32_t flags)
{
    return UART_Init2(device_name, speed, flags, nullptr);
}

// Frees the slot even if closing the line reports an error, which is returned. The receive thread
// is left alone; UART_Stop_UART ends it.
extern "C" int UART_Close(int uart_id)
{
    UART_CHECK_ID(uart_id);
    UART_TASKINFO *info = &uart_infos[uart_id];
    int res = sup_uart_close(&info->line);
    info->flags &= static_cast<uint8_t>(~kFlagInUse);
    return res;
}

// Returns 1 on success and 0 on failure. Only the buffer's address is kept, so the buffer must
// live until UART_Stop_UART has returned.
extern "C" int UART_Create_Task2(int uart_id, int32_t priority, uint8_t *buffer, uint32_t size,
                                 UART_task_function task, void *arg)
{
    UART_CHECK_ID(uart_id);
    UART_TASKINFO *info = &uart_infos[uart_id];
    // One thread per line: a second call leaves the running task and its buffer as they are.
    if (info->thread != nullptr)
        return 0;
    info->task = task;
    info->arg = arg;
    info->buffer = buffer;
    info->size = size;
    info->resumed = false;
    int ret = sup_thread_create(&info->thread, &info->thread_record, priority, UART_task,
                                reinterpret_cast<void *>(static_cast<intptr_t>(uart_id)),
                                UART_TASK_STACK_SIZE, kThreadNames[uart_id]);
    if (ret != 0) {
        // Lets a later call try again and lets UART_Start_Receive detect that there is no thread.
        info->thread = nullptr;
        return 0;
    }
    return 1;
}

extern "C" int UART_Create_Task(int uart_id, int32_t priority, uint8_t *buffer, uint32_t size,
                                UART_callback callback)
{
    return UART_Create_Task2(uart_id, priority, buffer, size, forward_to_callback,
                             reinterpret_cast<void *>(callback));
}

extern "C" void UART_Start_Receive(int uart_id)
{
    UART_CHECK_ID(uart_id);
    UART_TASKINFO *info = &uart_infos[uart_id];
    OZL_ASSERT_TEXT(info->thread != nullptr, "info->thread != 0");
    // Tells UART_Stop_UART that the thread no longer needs a resume.
    info->resumed = true;
    sup_thread_resume(info->thread);
}

extern "C" void UART_Stop_UART(int uart_id)
{
    UART_CHECK_ID(uart_id);
    UART_TASKINFO *info = &uart_infos[uart_id];
    // The stop wakes the receive thread's read, which then ends the thread: the thread is
    // never cancelled, so it cannot die holding the K7 mutex.
    int res = sup_uart_Stop_UART(&info->line);
    if (info->thread != nullptr) {
        // A thread that never started is let go now, so that it reaches its first read, sees the
        // stop and returns.
        if (!info->resumed)
            sup_thread_resume(info->thread);
        sup_thread_delete(info->thread);
        // Allows a new task to be created on the same line.
        info->thread = nullptr;
        info->resumed = false;
    }
    // Checked last, so the thread has been dealt with before a failed stop is reported.
    OZL_ASSERT_TEXT(res == 0, "res == 0");
}

// Like the other settings below that return nothing, it reports failure through an assertion, not
// to the caller.
extern "C" void UART_Change_Speed(int uart_id, uint32_t speed)
{
    UART_CHECK_ID(uart_id);
    int res = sup_uart_Change_Speed(&uart_infos[uart_id].line, speed);
    OZL_ASSERT_TEXT(res == 0, "\"Change speed failed !!!\" && res == 0");
}

extern "C" void UART_Change_Parity(int uart_id, uint32_t parity)
{
    UART_CHECK_ID(uart_id);
    int res = sup_uart_Change_Parity(&uart_infos[uart_id].line, parity);
    OZL_ASSERT_TEXT(res == 0, "\"Change Parity failed !!!\" && res == 0");
}

extern "C" void UART_Change_StopBitsNumber(int uart_id, uint32_t stop_bits)
{
    UART_CHECK_ID(uart_id);
    int res = sup_uart_Change_StopBitsNumber(&uart_infos[uart_id].line, stop_bits);
    OZL_ASSERT_TEXT(res == 0, "\"Change StopBits failed !!!\" && res == 0");
}

extern "C" void UART_Flush(int uart_id)
{
    UART_CHECK_ID(uart_id);
    int res = sup_uart_Flush(&uart_infos[uart_id].line, SUP_UART_FLUSH_ALL);
    OZL_ASSERT_TEXT(res == 0, "res == 0");
}

// Passes the callback straight to the lower layer, without the adapters that UART_Init2 installs,
// so it gets no translation to a uart id.
extern "C" void UART_Register_Status_Callback(int uart_id, void *callback, void *arg)
{
    UART_CHECK_ID(uart_id);
    int res = sup_uart_Register_Status_Callback(&uart_infos[uart_id].line, callback, arg);
    OZL_ASSERT_TEXT(res == 0, "\"Register status callback failed !!!\" && res == 0");
}

extern "C" void UART_Set_Break(int uart_id)
{
    UART_CHECK_ID(uart_id);
    int res = sup_uart_Set_Break(&uart_infos[uart_id].line);
    OZL_ASSERT_TEXT(res == 0, "\"Set break failed !!!\" && res == 0");
}

extern "C" void UART_Reset_Break(int uart_id)
{
    UART_CHECK_ID(uart_id);
    int res = sup_uart_Reset_Break(&uart_infos[uart_id].line);
    OZL_ASSERT_TEXT(res == 0, "\"Reset break failed !!!\" && res == 0");
}

extern "C" int UART_Read(int uart_id, void *buffer, uint32_t *length)
{
    UART_CHECK_BAD_ID(uart_id);
    return sup_uart_Read(&uart_infos[uart_id].line, buffer, length);
}

// All or nothing for the caller: the full length on success, -1 on failure, never a partial count.
extern "C" int UART_Send(int uart_id, const void *buffer, uint32_t length)
{
    UART_CHECK_BAD_ID(uart_id);
    return sup_uart_Send(&uart_infos[uart_id].line, buffer, length) == 0 ? static_cast<int>(length)
                                                                         : -1;
}

// Unlike UART_Send, returns the count that the lower layer reports.
extern "C" int UART_Sendv(int uart_id, const struct iovec *iov, int iovcnt)
{
    UART_CHECK_BAD_ID(uart_id);
    uint32_t sent = 0;
    return sup_uart_Sendv(&uart_infos[uart_id].line, iov, iovcnt, &sent) == 0
               ? static_cast<int>(sent)
               : -1;
}

// Asks the lower layer to hold the peer off through RTS; the receive thread keeps running.
// UART_Restart_Receive undoes it.
extern "C" void UART_Stop_Receive(int uart_id)
{
    UART_CHECK_BAD_ID(uart_id);
    sup_uart_RTS_Manage(&uart_infos[uart_id].line, 1);
}

extern "C" void UART_Restart_Receive(int uart_id)
{
    UART_CHECK_BAD_ID(uart_id);
    sup_uart_RTS_Manage(&uart_infos[uart_id].line, 0);
}

extern "C" int UART_RTS_Enable(int uart_id, uint32_t on)
{
    UART_CHECK_BAD_ID(uart_id);
    return sup_uart_RTS_Enable(&uart_infos[uart_id].line, on);
}

// Has no return statement, so it relies on ozl_assert not coming back.
extern "C" int UART_generic_Create_Task2(int, ...)
{
    ozl_assert("0", __FILE__, __LINE__, __func__);
}

extern "C" int UART_is_sdio(int)
{
    return 0;
}
