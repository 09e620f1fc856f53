// The H4 receive path over an arbitrary byte stream: one call of the receive task's callback
// per byte taken, as the UART task makes them. The first input byte chooses the start: odd
// synchronises on the reset answer first. A lost stream is taken up again at the next byte.
#include "../hci_event/host_running.h"
#include "azurn_uart_ids.h"
#include "bt_hci_host.h"
#include "btk_buf.h"
#include "bt_l2cap.h"
#include "ozl/ozl_log_dyn.h"
#include "recorded_calls.h"
#include "uart_bt.h"
#include "uart_standin.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Quiet: every lost stream would log. ACL data of a link the stream opened reaches L2CAP,
    // which takes the stack's lock.
    if (fuzz_host_running(
            {"rt_post", "BT_LOG", "BT_BUF", "BT_HCIDUMP", "POS", "BT_L2CAP", "BT_HCI"}) != 0)
        return 1;
    BtL_Init();
    UART_Bluetooth_Set_Id(0);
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
    azurn_testing::clear_deliveries();
    return 0;
}
