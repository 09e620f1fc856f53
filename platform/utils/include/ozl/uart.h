/* UART tasks: up to four numbered serial lines (ids 0 to 3), each with a receive thread
 * "VantorAL_UART-<id>" that reads into the caller's buffer and hands every chunk to a task
 * function, under the K7 mutex unless the line was opened with UART_FLAG_NO_K7. */
#ifndef UART_H
#define UART_H

#include <stdint.h>
#include <sys/uio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UART_MAX_ID 4

/* Open flags. */
#define UART_FLAG_RTSCTS 0x1u /* handed to the line: flow control, or wait for a TCP client */
#define UART_FLAG_NO_K7 0x2u  /* receive callbacks run without the K7 mutex */

/* Receive gathering time-out after an open, in microseconds. */
#define UART_DEFAULT_TIMEOUT_US 10000u
#define UART_TASK_STACK_SIZE 16144u

typedef struct UART_status {
    void (*connected)(int uart_id, void *arg);
    void (*disconnected)(int uart_id, void *arg);
    void *arg;
} UART_status;

/* Called for every chunk received: (id, buffer, bytes, the argument given at creation). */
typedef void (*UART_task_function)(int uart_id, uint8_t *buffer, uint32_t count, void *arg);
typedef void (*UART_callback)(int uart_id, uint8_t *buffer, uint32_t count);

/* The lowest free id, or -1 (logged "Unable to init device" when the line failed to open). */
int UART_Init2(const char *device_name, uint32_t speed, uint32_t flags, const UART_status *status);
int UART_Init(const char *device_name, uint32_t speed, uint32_t flags);
/* Closes the line and frees the id; the close's result. */
int UART_Close(int uart_id);

/* Creates the receive thread, suspended; 1 when created, 0 when one exists or creation failed.
 * The priority is replaced by the priority map. */
int UART_Create_Task2(int uart_id, int32_t priority, uint8_t *buffer, uint32_t size,
                      UART_task_function task, void *arg);
int UART_Create_Task(int uart_id, int32_t priority, uint8_t *buffer, uint32_t size,
                     UART_callback callback);
void UART_Start_Receive(int uart_id);
/* Stops the line and returns once its receive thread has ended: no callback runs afterwards. */
void UART_Stop_UART(int uart_id);

/* Settings: a failure ends the process. */
void UART_Change_Speed(int uart_id, uint32_t speed);
void UART_Change_Parity(int uart_id, uint32_t parity);
void UART_Change_StopBitsNumber(int uart_id, uint32_t stop_bits);
void UART_Flush(int uart_id);
/* Not supported by the lines: always fatal. */
void UART_Register_Status_Callback(int uart_id, void *callback, void *arg);
void UART_Set_Break(int uart_id);
void UART_Reset_Break(int uart_id);

/* Exact read; 0, or the error with *length = bytes read. */
int UART_Read(int uart_id, void *buffer, uint32_t *length);
/* The length, or -1. */
int UART_Send(int uart_id, const void *buffer, uint32_t length);
/* The bytes sent, or -1. */
int UART_Sendv(int uart_id, const struct iovec *iov, int iovcnt);
/* Drops RTS so that the peer stops sending; UART_Restart_Receive raises it again. */
void UART_Stop_Receive(int uart_id);
void UART_Restart_Receive(int uart_id);
int UART_RTS_Enable(int uart_id, uint32_t on);

/* No SDIO links here: always fatal, and 0. */
int UART_generic_Create_Task2(int uart_id, ...);
int UART_is_sdio(int uart_id);

#ifdef __cplusplus
}
#endif

#endif
