/* H4 transport to the Bluetooth controller: the receive path that frames the byte stream into
 * packets (with a start-up mode that waits for the controller's answer to HCI Reset), and the
 * send path that writes one prepared packet in one scatter-gather write. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

/* Receive states. */
#define UART_BT_RX_OFF 0u
#define UART_BT_RX_SYNC 1u
#define UART_BT_RX_RUNNING 2u

#define UART_BT_ACL_MAX 1100u
#define UART_BT_HEADROOM 2u
#define UART_BT_LOCAL_VECS 10u

typedef void (*UART_BT_HOOK)(uint8_t byte);

extern "C" {
/* Takes every received byte while installed (vendor boot protocols). */
extern UART_BT_HOOK uart_btm_hook;
/* The receive task reads into it; packet headers are read over the type byte. */
extern uint8_t UART_Bluetooth_buffer[5];

/* The receive task's function: one call per chunk (normally one byte, a packet's type);
 * arg is the controller context. */
void UART_Bluetooth_Receive_cb(int uartId, uint8_t *bytes, uint32_t count, void *arg);
/* Whole packets with their type, for a transport that delivers them so. */
void SDIO_Bluetooth_Receive_cb(int transportId, uint8_t type, const uint8_t *data, uint32_t length,
                               void *arg);
/* The previous hook. */
UART_BT_HOOK UART_Bluetooth_SetHook(UART_BT_HOOK hook);

/* Sends one packet (the chain starts with its H4 type byte) and frees the chain. The write's
 * result: the bytes written, or -1 (logged, like a short write). */
int32_t uart_bt_send_message(uint32_t transportId, BLM_BUF *chain);
/* Scatter-gather pieces of a chain: one per node plus its external pieces; 0 for none. */
uint16_t nbVecNeeded(BLM_BUF *chain);

void uart_bt_set_state(uint32_t state);
uint32_t uart_bt_get_state(void);
void uart_bt_set_speed(uint32_t code);
uint32_t uart_bt_get_speed(void);
/* Changes the link's speed and records it; 1. */
int32_t uart_bt_reset(uint32_t code);
/* 1 odd, 2 even, else none; 1. */
int32_t uart_bt_changeparity(uint32_t parity);
/* Mode 1: nothing; otherwise starts the receive task. */
void uart_bt_init(uint32_t mode);
void uart_bt_stop(void);
}
