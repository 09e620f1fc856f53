/* Thread priorities of the stack (platform priorities 0 to 71, 0 highest; the platform's
 * priority map has the last word). */
#pragma once

#include <stdint.h>

#define AZURN_PRIORITY_WORDS 31u
#define BT_PRIORITY_ENTRIES 24u

/* Given to AZURN_Init_Extended. Words 0 "Azurn_Task", 2 L2CAP sender, 6 OBEX workers, 7 job
 * worker, 9 Bluetooth UART receive task, 10 trace receive task. */
typedef struct AZURN_PRIORITIES_CONFIG {
    int32_t words[AZURN_PRIORITY_WORDS];
} AZURN_PRIORITIES_CONFIG;

extern "C" {
/* Read by the layers that create threads: entry 0 OBEX workers, 1 L2CAP sender, 2 job worker,
 * 10 the UART receive task. */
extern int32_t BTPriorities[BT_PRIORITY_ENTRIES];
}
