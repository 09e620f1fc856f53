/* CPU load profiler: a snapshot of the system's and of a process's CPU times at start-up, and
 * at the interrupt a report of each thread's share and of the system's load since then. */
#pragma once

#include <stdint.h>

#include "ozl/sup_flag.h"

#define CPU_LOAD_MAX_THREADS 30
#define CPU_LOAD_NAME_SIZE 508
/* The report's table: the program's own threads, then the named process's. */
#define CPU_LOAD_REPORT_THREADS (2 * CPU_LOAD_MAX_THREADS)

extern "C" {

/* Clock ticks. */
typedef struct CPU_Load_time_t {
    uint32_t busy;  /* user + nice + system + iowait + irq + softirq */
    uint32_t total; /* busy + idle */
    uint32_t user;
    uint32_t nice;
    uint32_t system;
    uint32_t idle;
    uint32_t iowait;
    uint32_t irq;
    uint32_t softirq;
} CPU_Load_time_t;

typedef struct CPU_Load_thread_t {
    int32_t id;
    uint8_t process; /* 1 for the whole process's line */
    char name[CPU_LOAD_NAME_SIZE];
    uint64_t user_time;
    uint64_t kernel_time;
    int64_t children_user_time;
    int64_t children_kernel_time;
} CPU_Load_thread_t;

extern CPU_Load_time_t cpu_charge_time_info;
extern CPU_Load_thread_t cpu_charge_thread_info[CPU_LOAD_MAX_THREADS];
extern uint8_t thread_count;
/* Bit 0 set once the report is written; the threads that must outlive it wait for it. */
extern sup_flag flag_cpu_charge;

void CPU_Load_Snapshot(CPU_Load_time_t *times);
/* Appends the process's threads, ascending, then the process line, while the table
 * (CPU_LOAD_MAX_THREADS records) has room. */
void CPU_Load_List_Threads(int32_t pid, CPU_Load_thread_t *table, uint8_t *count);
/* start may be null; pid -1 names no process. */
void CPU_Load_Report(const CPU_Load_time_t *start, int32_t pid,
                     const CPU_Load_thread_t *start_table);

void CPU_Load_Parse_Stat(CPU_Load_thread_t *thread, const char *text);
void CPU_Load_Thread_Diff(CPU_Load_thread_t *out, const CPU_Load_thread_t *now,
                          const CPU_Load_thread_t *before);
void CPU_Load_Thread_Copy(CPU_Load_thread_t *out, const CPU_Load_thread_t *in);
void CPU_Load_Time_Diff(CPU_Load_time_t *out, const CPU_Load_time_t *now,
                        const CPU_Load_time_t *before);
void CPU_Load_Print_Threads(const CPU_Load_thread_t *table, int count, const CPU_Load_time_t *diff);
void CPU_Load_Print_Times(const CPU_Load_time_t *diff);

} // extern "C"
