/* The K7 bridge: a worker pool that would run work items outside the stack task. Its worker
 * table is empty, so scheduling always fails and no worker thread starts. */
#pragma once

#include <stdint.h>

#include "ozl/sup_flag.h"

/* Result of a work item that could not be scheduled. */
#define BLM_K7AB_NO_WORKER 6u

typedef struct BLM_K7AB_WORKER {
    void (*function)(void *argument);
    void *argument;
} BLM_K7AB_WORKER;

extern "C" {
extern sup_flag BLMK7ABEvent;

void BLM_K7AB_Init(void);
void BLM_K7AB_ThreadExit(void);
void BLM_K7AB_ThreadDelete(void);
uint32_t BLM_K7AB_ScheduleWorkitem(const BLM_K7AB_WORKER *item);
/* Worker loop of worker index; bit 0 of the event ends it. */
void BLM_K7AB_Worker(uint32_t index);
}
