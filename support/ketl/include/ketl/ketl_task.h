/* The worker thread "KETL Task": runs the slow language operations on request and reports
 * each completion to the callback given at start. */
#ifndef KETL_TASK_H
#define KETL_TASK_H

#include <stdint.h>

#include "ketl/ketl_api.h"
#include "ketl/ketl_return.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { KETL_TASK_LOAD_LANGUAGES = 0, KETL_TASK_CHECK_LANGUAGES = 1 };

#define KETL_TASK_SLOTS 4
#define KETL_TASK_MAX_PARAMS 40

typedef void (*KETL_TASK_CALLBACK)(uint32_t action, int32_t result);

typedef struct KETL_TASK_ACTION {
    uint8_t free; /* 1 = free */
    uint32_t action;
    uint16_t parameters[KETL_TASK_MAX_PARAMS];
    uint32_t nb_parameters;
} KETL_TASK_ACTION;

typedef struct KETL_TASK_INIT_PARAMS {
    KETL_TASK_CALLBACK callback;
    int32_t priority;
} KETL_TASK_INIT_PARAMS;

/* Start with priority 26; 200 for a NULL callback. Any failed start step ends the process. */
KETL_API uint32_t KETL_Task_Init(KETL_TASK_CALLBACK callback);
KETL_API uint32_t KETL_Task_Init_Extended(const KETL_TASK_INIT_PARAMS *params);
KETL_API uint32_t KETL_Task_Init_Common(KETL_TASK_CALLBACK callback, int32_t priority);
KETL_API uint32_t KETL_Task_LoadLanguages(void);
KETL_API uint32_t KETL_Task_CheckLanguages(uint8_t flag1, uint8_t delete_flag);
/* Queues a copy of the action in the first free slot; 200 when all four are busy. */
KETL_API uint32_t KETL_Task_Notify(const KETL_TASK_ACTION *action);
/* Ends the thread at its next wake-up. */
KETL_API uint32_t KETL_Task_Stop(void);

#ifdef __cplusplus
}
#endif

#endif
