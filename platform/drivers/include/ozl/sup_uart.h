/* Serial lines: one descriptor for a tty (termios2) or a socket back-end, chosen at open by the
 * device name: "hci<N>" a Bluetooth HCI raw socket, "tcp:<port>" a TCP listener, "unix:<path>"
 * a UNIX stream socket ("unix:@name" in the abstract namespace), anything else a tty path.
 * Operations return 0 or a positive errno value unless stated otherwise. */
#ifndef SUP_UART_H
#define SUP_UART_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SUP_UART_MAGIC 0xC0DECAFEu

/* Open flags. */
#define SUP_UART_FLAG_RTSCTS                                                                       \
    0x1u /* tty: hardware flow control; TCP listener: wait for a client                            \
          */

/* Kind bits. */
#define SUP_UART_KIND_SOCKET 0x1u  /* a socket back-end: the tty settings do not apply */
#define SUP_UART_KIND_STOPPED 0x2u /* sup_uart_Stop_UART ended the reads of a socket line */

/* Speed argument: an index into the speed table, or a literal rate above this. */
#define SUP_UART_SPEED_INDEX_COUNT 19
#define SUP_UART_SPEED_LITERAL_MIN 115200u
#define SUP_UART_SPEED_115200 9

/* sup_uart_Flush selectors. */
#define SUP_UART_FLUSH_INPUT 0
#define SUP_UART_FLUSH_OUTPUT 1
#define SUP_UART_FLUSH_ALL 2

struct ozl_linux_sfd;
struct sup_uart;

/* Status callbacks, handed over at open as one record. */
typedef struct sup_uart_status {
    void (*connected)(struct sup_uart *uart, void *context);
    void (*disconnected)(struct sup_uart *uart, void *context);
    void *context;
} sup_uart_status;

/* One line; caller-allocated, cleared by the open, kept for the life of the line. */
typedef struct sup_uart {
    uint32_t magic;
    int32_t fd;                          /* -1 while a socket back-end has no peer */
    struct ozl_linux_sfd *ozl_linux_sfd; /* ttys only */
    uint32_t kind;
    /* Back-end operations; null read and write for a tty. */
    ssize_t (*read)(struct sup_uart *uart, void *buffer, size_t length);
    ssize_t (*write)(struct sup_uart *uart, const void *buffer, size_t length);
    ssize_t (*writev)(struct sup_uart *uart, const struct iovec *iov, int iovcnt);
    int (*close)(struct sup_uart *uart);
    int (*set_speed)(struct sup_uart *uart, uint32_t speed);
    int (*set_parity)(struct sup_uart *uart, uint32_t parity);
    int (*set_stop_bits)(struct sup_uart *uart, uint32_t stop_bits);
    int32_t fd_listen; /* TCP: the listening socket, or the client socket */
    void *priv;
    sup_uart_status status;
    /* Socket back-ends: wakes a blocked read, which then returns 0 like every later read. */
    int (*stop)(struct sup_uart *uart);
} sup_uart;

int sup_uart_Init2(sup_uart *uart, const char *device_name, uint32_t speed, uint32_t flags,
                   const sup_uart_status *status);
int sup_uart_Init(sup_uart *uart, const char *device_name, uint32_t speed, uint32_t flags);

/* One read of up to *length bytes; *length = bytes read; 5 at end of data or after a stop. */
int sup_uart_Read_partial(sup_uart *uart, void *buffer, uint32_t *length);
/* As sup_uart_Read_partial; on a line still waiting for its peer, the bytes that follow the
 * first one within timeout_us of each other are gathered too. */
int sup_uart_Read_partial_timeout(sup_uart *uart, void *buffer, uint32_t *length,
                                  uint32_t timeout_us);
/* Exactly *length bytes; on failure *length = bytes read. */
int sup_uart_Read(sup_uart *uart, void *buffer, uint32_t *length);

int sup_uart_Send(sup_uart *uart, const void *buffer, uint32_t length);
int sup_uart_Sendv(sup_uart *uart, const struct iovec *iov, int iovcnt, uint32_t *sent);

/* tty settings; no effect on socket lines. Speed, parity and stop bits wait for the output to
 * drain first; a refused value (22, or -22 for parity and stop bits) changes nothing. */
int sup_uart_Change_Speed(sup_uart *uart, uint32_t speed);
int sup_uart_Change_Parity(sup_uart *uart, uint32_t parity);
int sup_uart_Change_StopBitsNumber(sup_uart *uart, uint32_t stop_bits);
int sup_uart_RTS_Enable(sup_uart *uart, uint32_t on);
/* Non-zero drops RTS, 0 raises it. */
void sup_uart_RTS_Manage(sup_uart *uart, uint32_t value);
int sup_uart_Flush(sup_uart *uart, uint32_t flag);
/* Hangs a tty up, or stops a socket line's reads, and wakes a blocked read (it gives 5). */
int sup_uart_Stop_UART(sup_uart *uart);
int sup_uart_close(sup_uart *uart);

/* Not supported: 38. */
int sup_uart_Register_Status_Callback(sup_uart *uart, void *callback, void *context);
int sup_uart_Set_Break(sup_uart *uart);
int sup_uart_Reset_Break(sup_uart *uart);

#ifdef __cplusplus
}
#endif

#endif
