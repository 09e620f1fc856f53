/* USB serial entries: a serial line at 115200 with hardware flow control. */
#ifndef OZL_USB_H
#define OZL_USB_H

#include "ozl/sup_uart.h"

#ifdef __cplusplus
extern "C" {
#endif

/* sup_uart_Init with speed index 9 and flow control; 0 or an errno value. */
int ozl_usb_open(sup_uart *uart, const char *device_name);
/* Hangs the line up (sup_uart_Stop_UART). */
int ozl_usb_close(sup_uart *uart);
/* The length once every byte went out, -1 on failure. */
int ozl_usb_write(sup_uart *uart, const void *buffer, uint32_t length);
/* Reads exactly length bytes; the bytes read (fewer on failure). */
int ozl_usb_read(sup_uart *uart, void *buffer, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
