/*
 * Runs open, close, read and write as sup_uart calls, at a fixed speed with the RTSCTS flag.
 */
#include "ozl/ozl_usb.h"

extern "C" int ozl_usb_open(sup_uart *uart, const char *device_name)
{
    return sup_uart_Init(uart, device_name, SUP_UART_SPEED_115200, SUP_UART_FLAG_RTSCTS);
}

extern "C" int ozl_usb_close(sup_uart *uart)
{
    return sup_uart_Stop_UART(uart);
}

extern "C" int ozl_usb_write(sup_uart *uart, const void *buffer, uint32_t length)
{
    return sup_uart_Send(uart, buffer, length) == 0 ? static_cast<int>(length) : -1;
}

extern "C" int ozl_usb_read(sup_uart *uart, void *buffer, uint32_t length)
{
    // length is passed by address, and its value after the call is the result.
    sup_uart_Read(uart, buffer, &length);
    return static_cast<int>(length);
}
