// The trace link's debug command decoder on one frame per input: the command, the payload
// length (cut to the bytes the input holds, as the link's assembler delivers whole frames),
// the payload. Application frames reach a callback that reads every byte it is given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "uart_rt.h"

namespace
{

volatile uint8_t sink;

void application(uint8_t length, uint8_t *payload, uint8_t *)
{
    for (uint8_t i = 0; i < length; ++i)
        sink = sink ^ payload[i];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    // 0x0803 flushes the Bluetooth UART, which is not open here.
    if ((data[0] | data[1] << 8) == 0x0803)
        return 0;
    UARTRT_InitAPPLcback(application);
    const size_t held = size - 3 < data[2] ? size - 3 : data[2];
    std::vector<uint8_t> frame(data, data + 3 + held);
    frame[2] = static_cast<uint8_t>(held);
    uart_rt_rx_cback(frame.data());
    return 0;
}
