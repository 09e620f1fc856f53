/* The job worker: short jobs {function, argument} run later, in queue order, on the thread
 * "Azurn_Job_Worker"; urgent jobs before normal ones. Each ring holds 5 jobs. */
#pragma once

#include <stdint.h>

#define BLM_JOB_STACK_SIZE 6u
#define BLM_JOB_THREAD_STACK 16144u
#define BLM_JOB_FLAG_QUEUED 1u
#define BLM_JOB_FLAG_EXIT 2u

typedef void (*BLM_JOB_FUNCTION)(void *argument);

typedef struct BLM_JOB {
    BLM_JOB_FUNCTION function;
    void *argument;
} BLM_JOB;

/* A single-writer, single-reader ring, served first in, first out. */
typedef struct BLM_JOB_STACK {
    BLM_JOB *elements;
    uint8_t End;   /* next write; moved by the writer only */
    uint8_t Start; /* next read; moved by the reader only */
    uint8_t Size;
} BLM_JOB_STACK;

extern "C" {
/* Empties both rings (queued jobs are dropped); the first call starts the thread and gives 1. */
int32_t BLM_Job_Init(void);
/* 1 queued, 0 when the chosen ring is full (the job is dropped). */
int32_t BLM_Job_AddJob(BLM_JOB_FUNCTION function, void *argument, int32_t urgent);
/* Ends the worker; jobs still queued are not run. */
void BLM_Job_ThreadExit(void);
/* The worker's thread, for the stack's exit; null before the first init. */
struct sup_thread *BLM_Job_Thread(void);

int32_t BLM_Job_StackAdd(BLM_JOB_STACK *stack, const BLM_JOB *job);
int32_t BLM_Job_StackGet(BLM_JOB_STACK *stack, BLM_JOB *job);
void BLM_Job_InitStack(BLM_JOB_STACK *stack);
void BLM_Job_InitElement(BLM_JOB *job);
void BLM_Job_ShowStack(const BLM_JOB_STACK *stack);
void BLM_Job_Worker(void *arg);
}
