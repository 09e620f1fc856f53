// The trace link's transport: configuration, the switches that decide whether frames go out,
// and the raw senders every frame builder ends in.
#include "tqmx/trace_link.h"

#include "ozl/ozl_board.h"
#include "ozl/sup_system.h"
#include "ozl/uart.h"
#include "trace_link_internal.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

extern "C" {
TQMX_API uint8_t UARTRT_USBEnable = 0;
}

namespace
{

// Stays -1 until uart_rt_init_transport stores an id, so uart_rt_flush and UARTRT_GetUartId work
// with -1 before that.
std::atomic<int> uart_id{-1};
std::atomic<uint8_t> transmission{0};
std::atomic<uint8_t> receive_task{1};
std::atomic<uint8_t> enabled{1};
std::atomic<uint8_t> full_mode{0};
std::atomic<TQMX_ParallelCallback> parallel_callback{nullptr};

// What the UART task reads into; the assembler keeps its own frame buffer.
uint8_t uart_read_buffer[TQMX_RX_BUFFER_SIZE];

// Each mutex has its own once flag, so whichever caller asks first initialises it and no start-up
// order is needed.
struct LinkMutexes {
    sup_mutex tx;
    sup_mutex rx;
    std::once_flag tx_once;
    std::once_flag rx_once;
};

LinkMutexes &mutexes()
{
    static LinkMutexes m;
    return m;
}

// Returns 0 without touching the UART unless transmission and receive_task are on and
// UARTRT_USBEnable is 0, so a suppressed frame looks like zero bytes sent, not like an error.
int raw_send(const void *data, uint32_t len)
{
    if (transmission.load() != 0 && receive_task.load() != 0 &&
        __atomic_load_n(&UARTRT_USBEnable, __ATOMIC_RELAXED) == 0)
        return UART_Send(uart_id.load(), data, len);
    return 0;
}

} // namespace

namespace tqmx
{

sup_mutex &tx_mutex()
{
    LinkMutexes &m = mutexes();
    std::call_once(m.tx_once, [&] { sup_mutex_init(&m.tx, 0); });
    return m.tx;
}

sup_mutex &rx_mutex()
{
    LinkMutexes &m = mutexes();
    std::call_once(m.rx_once, [&] { sup_mutex_init(&m.rx, 0); });
    return m.rx;
}

} // namespace tqmx

extern "C" {

TQMX_API void TQMX_Configure(int id, int32_t rx_priority, TQMX_RxHandler default_handler)
{
    static std::once_flag first;
    // Only the first call sets up the mutexes and the default handler. A later call can move the
    // link to another id, but its default_handler is ignored.
    std::call_once(first, [&] {
        tqmx::tx_mutex();
        tqmx::rx_mutex();
        if (enabled.load() != 0)
            UARTRT_Dispatch_Register(TQMX_DISPATCH_DEFAULT, default_handler, "default");
    });
    if (enabled.load() != 0)
        uart_rt_init_transport(id, rx_priority, uart_read_buffer, sizeof uart_read_buffer,
                               tqmx::receive_assembler);
}

TQMX_API void UARTRT_Init(int id, int32_t rx_priority, TQMX_RxHandler default_handler)
{
    TQMX_Configure(id, rx_priority, default_handler);
}

TQMX_API void uart_rt_init_transport(int id, int32_t priority, uint8_t *buffer, uint32_t size,
                                     TQMX_UartCallback callback)
{
    // The id goes in before transmission is switched on, so on the first start no sender can pass
    // -1 to UART_Send.
    uart_id.store(id);
    if (receive_task.load() != 0) {
        if (UART_Create_Task(id, priority, buffer, size, callback) == 1)
            UART_Start_Receive(id);
    } else {
        // With the receive task disabled raw_send drops everything, so full mode is what lets
        // uart_rt_send_message still reach the parallel callback.
        full_mode.store(1);
    }
    transmission.store(1);
}

TQMX_API int TQMX_Open(const char *device, uint32_t speed)
{
    // A "tcp:" device is refused with -1 when a unix socket already sits at the board's path;
    // other devices go straight to UART_Init.
    if (std::strncmp(device, "tcp:", 4) == 0) {
        struct stat st;
        const std::string socket_path = ozl::board_path("/tmp/tqmx_socket");
        if (stat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            sup_printf("TQMX: potential conflict\n*** TQMX was initialized in tcp and a unix "
                       "socket has been opened by tqmxd.\n");
            return -1;
        }
    }
    return UART_Init(device, speed, 0);
}

TQMX_API void UARTRT_Init_Mutex(void)
{
    tqmx::tx_mutex();
}

TQMX_API void UARTRT_Disable_Task(void)
{
    receive_task.store(0);
}

TQMX_API uint8_t UARTRT_SwitchTransmission(void)
{
    const uint8_t previous = transmission.load();
    transmission.store(previous == 0 ? 1 : 0);
    return previous;
}

TQMX_API int uart_rt_notransport(void)
{
    // The answer is 1 only when transmission is off and no callback is set. It does not look at
    // receive_task or UARTRT_USBEnable, which also stop raw_send.
    if (transmission.load() != 0)
        return 0;
    return parallel_callback.load() == nullptr ? 1 : 0;
}

TQMX_API void uart_rt_flush(void)
{
    UART_Flush(uart_id.load());
}

TQMX_API int UARTRT_GetUartId(void)
{
    return uart_id.load();
}

TQMX_API uint8_t TQMX_GetTQMXState(void)
{
    return enabled.load();
}

TQMX_API void TQMX_SetTQMXState(uint8_t value)
{
    enabled.store(value);
}

TQMX_API void RT_ParallelTraces_SetCallback(TQMX_ParallelCallback callback)
{
    parallel_callback.store(callback);
}

TQMX_API void RT_ParallelTraces_EnableFullMode(uint8_t on)
{
    full_mode.store(on);
}

// The senders below do not take this mutex themselves, so a caller whose frame needs several sends
// holds it across all of them to keep the pieces together.
TQMX_API void rt_tx_lock(void)
{
    sup_mutex_lock(&tqmx::tx_mutex());
}

TQMX_API void rt_tx_unlock(void)
{
    sup_mutex_unlock(&tqmx::tx_mutex());
}

TQMX_API int uart_rt_send_message(const void *data, uint32_t len)
{
    const int ret = raw_send(data, len);
    // One load serves both the check and the call, so a callback cleared in between cannot turn
    // into a null call. The return value covers the UART side alone.
    TQMX_ParallelCallback callback = parallel_callback.load();
    if (callback != nullptr && full_mode.load() != 0)
        callback(static_cast<const uint8_t *>(data), len);
    return ret;
}

// Unlike uart_rt_send_message, this feeds the callback whatever full_mode says.
TQMX_API int uart_rt_send_message_partial(const void *data, uint32_t len)
{
    const int ret = raw_send(data, len);
    TQMX_ParallelCallback callback = parallel_callback.load();
    if (callback != nullptr)
        callback(static_cast<const uint8_t *>(data), len);
    return ret;
}

TQMX_API int uart_rt_send_chunks(const TQMX_CHUNK *pieces, uint32_t count)
{
    int sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (pieces[i].len != 0)
            sum += uart_rt_send_message(pieces[i].data, pieces[i].len);
    return sum;
}

} // extern "C"
