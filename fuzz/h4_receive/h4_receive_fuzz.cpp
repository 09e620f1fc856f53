// The H4 receive path over an arbitrary byte stream: one call of the receive task's callback
// per byte taken, as the UART task makes them. The first input byte chooses the start: odd
// synchronises on the reset answer first. A lost stream is taken up again at the next byte.
#include "azurn_uart_ids.h"
#include "bt_hci_host.h"
#include "btk_buf.h"
#include "fake_layers.h"
#include "ozl/ozl_log_dyn.h"
#include "uart_bt.h"
#include "uart_standin.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Quiet: every lost stream would log.
    for (const char *tag : {"rt_post", "BT_LOG", "BT_BUF", "BT_HCIDUMP", "POS"})
        ozl_log_dyn_set_level(tag, -1);
    BtK_Buf_Init(nullptr);
    UART_Bluetooth_Set_Id(0);
    BtH_InitCommandFlow(&BtHHost, 0);
    BtHHost.BtHHC.eventHandler = azurn_testing::record_event;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    fuzz_uart::feed(data + 1, size - 1);
    uart_bt_set_state((data[0] & 1) != 0 ? UART_BT_RX_SYNC : UART_BT_RX_RUNNING);
    uint8_t byte;
    while (fuzz_uart::next(&byte)) {
        if (uart_bt_get_state() == UART_BT_RX_OFF)
            uart_bt_set_state(UART_BT_RX_RUNNING);
        UART_Bluetooth_buffer[0] = byte;
        UART_Bluetooth_Receive_cb(0, UART_Bluetooth_buffer, 1, &BtHHost);
    }
    // The fakes copied every delivered byte: a read past a packet shows under AddressSanitizer.
    azurn_testing::clear_hci_received();
    return 0;
}
