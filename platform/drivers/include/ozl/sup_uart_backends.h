/* Socket back-ends of the serial lines. sup_uart_Init2 reaches the Bluetooth, TCP listener
 * and UNIX ones by device name; the TCP client and the demultiplexer are opened directly, on a
 * cleared descriptor with its status callbacks set, and leave it ready for sup_uart_*.
 * Each open fills the descriptor's fd, kind and operations and returns 0 or an error. */
#ifndef SUP_UART_BACKENDS_H
#define SUP_UART_BACKENDS_H

#include "ozl/sup_uart.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Level of the Bluetooth line's messages (tag "uart_bt"). */
extern int32_t ozl_log_dyn_level_uart_bt;

/* Largest H4 packet the Bluetooth line carries, type byte included. */
#define POS_BT_PACKET_MAX 1029

/* "hci<N>": the controller's raw HCI socket, taken down, set raw and brought up again. */
int pos_open_bt(sup_uart *uart, const char *device_name, uint32_t flags);
/* Not valid here: -22. */
int pos_open_bt_syspath(sup_uart *uart, const char *device_name, uint32_t flags);
/* Opens the socket of controller dev_id, bound and filtered; the descriptor, or -1 with errno.
 * The calls on it go through the device seam. */
typedef int (*pos_bt_opener)(int dev_id);
/* Replaces the controller opener (null restores the kernel's raw HCI socket), for simulated
 * controllers; before any "hci" line is opened. */
void pos_bt_set_opener(pos_bt_opener opener);

/* Environment setting: the IPv4 address a "tcp:" line listens on (default 127.0.0.1). */
#define POS_TCP_LISTEN_ADDRESS_ENV "OZL_UART_TCP_ADDRESS"
/* "tcp:<port>": a TCP listener; flags bit 0 waits for the first client during the open. */
int pos_open_tcp(sup_uart *uart, const char *device_name, uint32_t flags);
/* "tcpout:<address>:<port>": a TCP client; flags bit 0 retries the connection until it works. */
int pos_open_tcp_client(sup_uart *uart, const char *device_name, uint32_t flags);
int pos_close_tcp_client(sup_uart *uart);

/* "unix:<path>", or "unix:@<name>" for the abstract socket <name>: a stream socket that
 * reconnects by itself whenever its peer is missing. */
int pos_open_unix(sup_uart *uart, const char *device_name, uint32_t flags);

/* The demultiplexer's UNIX socket at path: reconnects on every failure and reports each
 * connection and loss through the status callbacks. -22 for a null argument, 12 when memory
 * is short. */
int pos_btgpsdemux_open(sup_uart *uart, const char *path);

#ifdef __cplusplus
}
#endif

#endif
