/* The trace link: a framed byte link to the host tool over one UART of the platform utilities.
 * Every frame starts with 0xD5 0xE6 and ends with 0xE5 0xF6. Host frames are handed, by the
 * dispatch id in bits 6 to 9 of their header word, to the handler registered for that id. */
#ifndef TQMX_TRACE_LINK_H
#define TQMX_TRACE_LINK_H

#include <stdint.h>

#include "tqmx/tqmx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TQMX_FRAME_START0 0xD5u
#define TQMX_FRAME_START1 0xE6u
#define TQMX_FRAME_END0 0xE5u
#define TQMX_FRAME_END1 0xF6u

/* Bytes held after the start pair of a host frame. */
#define TQMX_RX_BUFFER_SIZE 2000u
#define TQMX_TX_BUFFER_SIZE 256u
/* Longest dialog payload. */
#define TQMX_DIALOG_MAX 120u

/* Dispatch slots: ids 0 to 15 and the default slot. */
#define TQMX_DISPATCH_DEFAULT 16u
#define TQMX_DISPATCH_REMOTE_UI 6u
#define TQMX_DISPATCH_DATA 9u

/* Receives the frame after the start pair: h0, h1 (dispatch bits cleared), len, payload. */
typedef void (*TQMX_RxHandler)(uint8_t *frame);
/* Sees every frame sent when set (see RT_ParallelTraces_EnableFullMode). */
typedef void (*TQMX_ParallelCallback)(const uint8_t *data, uint32_t len);
/* The receive assembler's signature: the UART task callback. */
typedef void (*TQMX_UartCallback)(int uart_id, uint8_t *buffer, uint32_t count);

typedef struct TQMX_CHUNK {
    const void *data;
    uint32_t len;
} TQMX_CHUNK;

/* Non-zero suppresses UART output. */
TQMX_API extern uint8_t UARTRT_USBEnable;

/* Set-up and transport. */
TQMX_API void TQMX_Configure(int uart_id, int32_t rx_priority, TQMX_RxHandler default_handler);
TQMX_API void UARTRT_Init(int uart_id, int32_t rx_priority, TQMX_RxHandler default_handler);
TQMX_API void uart_rt_init_transport(int uart_id, int32_t priority, uint8_t *buffer, uint32_t size,
                                     TQMX_UartCallback callback);
/* A UART id, or -1 (also for "tcp:" while the trace daemon's socket exists). */
TQMX_API int TQMX_Open(const char *device, uint32_t speed);
TQMX_API void UARTRT_Init_Mutex(void);
TQMX_API void UARTRT_Disable_Task(void);
/* Toggles forced transmission; the previous value. */
TQMX_API uint8_t UARTRT_SwitchTransmission(void);
/* 1 when frames cannot go anywhere. */
TQMX_API int uart_rt_notransport(void);
TQMX_API void uart_rt_flush(void);
TQMX_API int UARTRT_GetUartId(void);
TQMX_API uint8_t TQMX_GetTQMXState(void);
TQMX_API void TQMX_SetTQMXState(uint8_t value);
TQMX_API void RT_ParallelTraces_SetCallback(TQMX_ParallelCallback callback);
TQMX_API void RT_ParallelTraces_EnableFullMode(uint8_t on);

/* Receiving: id 0 to 16; replaces an earlier handler. */
TQMX_API void UARTRT_Dispatch_Register(uint32_t id, TQMX_RxHandler handler, const char *name);

/* Senders: 1 and nothing sent without transport, else 0. */
TQMX_API int RT_Post_Color_Printf(uint32_t colour, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* len above 120 is fatal. */
TQMX_API int RT_Post_Dialog(uint8_t opcode, const void *data, uint32_t len);
TQMX_API int RT_Post_Color_Bin(uint32_t colour, uint8_t type, const void *data, int32_t len);
/* Colour colour_bytes[2]:[1]:[0]; sends format with its one argument. */
TQMX_API int rt_post_str_extended(void *context, const uint8_t *colour_bytes, const char *argument,
                                  const char *format);
/* Sends whatever the transport; 0. */
TQMX_API int RT_Conf_Sink(uint8_t sink_id, const void *data, uint32_t len);
TQMX_API void RT_Post_Sink(uint8_t sink_id, const void *data, int32_t len);

/* The send lock, to send one frame as several pieces. */
TQMX_API void rt_tx_lock(void);
TQMX_API void rt_tx_unlock(void);
/* The UART's result (bytes written, -1, or 0 when output is off). */
TQMX_API int uart_rt_send_message(const void *data, uint32_t len);
TQMX_API int uart_rt_send_message_partial(const void *data, uint32_t len);
/* The sum of the pieces' results. */
TQMX_API int uart_rt_send_chunks(const TQMX_CHUNK *pieces, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
