// Stands in for the platform's UART calls the transport makes: reads come from the input,
// an exact read short of the stream's end reports the error with what arrived, writes are
// taken whole.
#include "uart_standin.h"

#include "ozl/uart.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace
{
const uint8_t *stream;
size_t left;
std::atomic<size_t> written{0};
std::atomic<void (*)()> write_hook{nullptr};
} // namespace

namespace fuzz_uart
{

void feed(const uint8_t *data, size_t size)
{
    stream = data;
    left = size;
}

bool next(uint8_t *byte)
{
    if (left == 0)
        return false;
    *byte = *stream++;
    --left;
    return true;
}

size_t writes()
{
    return written;
}

void on_write(void (*hook)())
{
    write_hook = hook;
}

} // namespace fuzz_uart

extern "C" {

int UART_Read(int, void *buffer, uint32_t *length)
{
    const size_t n = *length < left ? *length : left;
    memcpy(buffer, stream, n);
    stream += n;
    left -= n;
    const bool whole = n == *length;
    *length = static_cast<uint32_t>(n);
    return whole ? 0 : EIO;
}

int UART_Sendv(int, const struct iovec *iov, int iovcnt)
{
    int total = 0;
    for (int i = 0; i < iovcnt; ++i)
        total += static_cast<int>(iov[i].iov_len);
    ++written;
    if (void (*hook)() = write_hook.load())
        hook();
    return total;
}

void UART_Stop_Receive(int) {}
void UART_Flush(int) {}
void UART_Start_Receive(int) {}
void UART_Change_Speed(int, uint32_t) {}
void UART_Change_Parity(int, uint32_t) {}
}
