/* Stack start-up and exit: thread priorities, the stack task "Azurn_Task" with its hosted
 * modules, the receive task of the Bluetooth UART, the trace link and the message names. */
#pragma once

#include <stdint.h>

#include "azurn_priorities.h"
#include "ozl/supervis.h"

#define AZURN_MODULE_COUNT 6u
#define AZURN_TASK_PRIORITY 20
#define AZURN_UART_RX_PRIORITY 20
#define AZURN_TRACE_RX_PRIORITY 21

extern "C" {
/* Module ids, written when the modules start. */
extern uint32_t AZURN;
extern uint32_t BPUM;
extern uint32_t BAPI;
extern uint32_t BTRTX;
extern uint32_t BLE;
extern uint32_t GATT;
extern SUP_MODULE_DESC AZURNModules[AZURN_MODULE_COUNT];

/* Once per process; config may be null (defaults). */
void AZURN_Init_Extended(const AZURN_PRIORITIES_CONFIG *config);
void AZURN_Init(void);
/* Ends the threads, destroys the modules and the pools; the UART task is the host's. */
void AZURN_Exit(void);
/* The module table; *count (when given) 6. */
SUP_MODULE_DESC *AZURN_GetModulesList(uint32_t *count);
}
