/* The life-cycle module: the work queue "Azurn_LifeCycle" that runs the stop sequence, and the
 * life-cycle tasks (eight slots of service bits) that the stop sequence waits for. */
#pragma once

#include <stdint.h>

#define AZURN_LIFECYCLE_SLOTS 8u
#define BLT_COD_MAXNB 31u
#define AZURN_LIFECYCLE_PRIORITY 20

typedef void (*Azurn_LifeCycle_Action)(void *arg);

extern "C" {
/* Once; later calls do nothing. */
void Azurn_LifeCycle_Init(void);
void Azurn_LifeCycle_Destroy(void);
/* 0; 4 for a slot above 7; 12 while the stop sequence waits for the tasks. */
uint32_t Azurn_LifeCycle_AddTask(uint32_t slot, uint32_t service);
/* 0; 4 for a slot above 7. */
uint32_t Azurn_LifeCycle_RemoveTask(uint32_t slot, uint32_t service);
/* 0, or 1 when the work queue refused the job. */
uint32_t Azurn_LifeCycle_PostAction(Azurn_LifeCycle_Action action, void *arg);
/* Blocks until every slot is empty. */
void Azurn_LifeCycle_WaitForAllTasksToBeCleared(void);
}
