/* The capture's file layer: the open file, the capture lock and the record writer, with two
 * optional record filters. */
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "blm_buf.h"

#define HCIDUMP_MODE_BTSNOOP 1u
#define HCIDUMP_BTSNOOP_VERSION 1u
#define HCIDUMP_BTSNOOP_H4 1002u
#define HCIDUMP_ACL_SLOTS 3u

/* Whether to write the record of buf (H4 type byte first). */
typedef int32_t (*UART_BT_HCIDUMP_FILTER)(BLM_BUF *buf, uint32_t direction);
typedef void (*UART_BT_HCIDUMP_HOOK)(void);

extern "C" {
extern uint8_t uart_btm_dump;
extern FILE *uart_btm_fd;
extern UART_BT_HCIDUMP_FILTER UART_BT_Hcidump_filter;
extern UART_BT_HCIDUMP_HOOK UART_BT_Hcidump_filter_close;
extern uint16_t UART_BT_Filter_l2capPSM;
extern FILE *UART_Bt_Hcidump_ACL_filter_evtfd;
extern FILE *UART_Bt_Hcidump_ACL_filter_aclfd[HCIDUMP_ACL_SLOTS];
extern uint16_t UART_Bt_Hcidump_ACL_filter_connhnd[HCIDUMP_ACL_SLOTS];

void HCIDUMP_FILE_Init(void);
/* 0, or -1 when the file cannot be created (the capture stays off). */
int32_t UART_Bt_Hcidump_Init(uint32_t mode, const char *path, UART_BT_HCIDUMP_HOOK start,
                             UART_BT_HCIDUMP_FILTER filter, UART_BT_HCIDUMP_HOOK stop);
void UART_Bt_Hcidump_Stop(void);
void UART_Bt_Hcidump_Flush(void);
int32_t UART_Bt_Hcidump_IsDumping(void);
void UART_Bt_Hcidump(BLM_BUF *buf, uint32_t received);
/* The btsnoop time stamp of a monotonic time in microseconds. */
uint64_t UART_Bt_Hcidump_TimeStamp(int64_t us);

/* Keeps the channels of UART_BT_Filter_l2capPSM out of the capture. */
int32_t UART_Bt_Hcidump_L2CAP_filter(BLM_BUF *buf, uint32_t direction);
/* One file per ACL connection ("/hcidump1.log" to "/hcidump3.log"), the rest in the first. */
int32_t UART_Bt_Hcidump_ACL_filter(BLM_BUF *buf, uint32_t direction);
void UART_Bt_Hcidump_ACL_filter_init(void);
void UART_Bt_Hcidump_ACL_filter_close(void);

/* A new capture file (mode 0600: it holds link keys and PINs); null when it cannot be made. */
FILE *uart_bt_hcidump_create(const char *path);
/* The split no longer holds file (it is being closed). */
void uart_bt_hcidump_forget(FILE *file);
/* The 16-byte btsnoop file header; 0, or -1 when it cannot be written (logged). */
int32_t uart_bt_hcidump_write_header(FILE *file);
}
