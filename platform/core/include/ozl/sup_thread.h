/* Platform threads: created suspended, with the priority and control group of the priority
 * map (the caller's priority is ignored). A thread runs its entry only after start-up has
 * finished (sup_posix_thread_start) and its own sup_thread_resume. The handle is the address
 * of the caller-owned record, which must outlive the thread. */
#ifndef SUP_THREAD_H
#define SUP_THREAD_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SUP_THREAD_MAGIC 0x5D435421u
#define SUP_THREAD_GROUP_SIZE 16
/* Lowest platform priority; 0 is the highest, 0 to 31 are real-time. */
#define SUP_PRIO_LOWEST 71

typedef void (*sup_thread_entry)(void *arg);

typedef struct sup_thread {
    uint32_t magic;
    pthread_t handle;
    sem_t resume_sem;
    sup_thread_entry entry;
    void *arg;
    const char *name; /* not copied */
    int32_t priority;
    int32_t tid; /* kernel id, 0 until started; written by the thread: read it atomically */
    char group[SUP_THREAD_GROUP_SIZE];
    struct sup_thread *next;
    void *stack_top;
    uint32_t stack_size;
    pthread_mutex_t stack_mutex;
} sup_thread;

typedef sup_thread *sup_thread_handle;

int sup_posix_thread_init(void);
int sup_posix_thread_start(void);

/* priority is replaced by the map; stack_size 0 takes the default. */
int sup_thread_create(sup_thread_handle *handle, sup_thread *thread, int32_t priority,
                      sup_thread_entry entry, void *arg, uint32_t stack_size, const char *name);
int sup_thread_resume(sup_thread_handle handle);
int sup_thread_delete(sup_thread_handle handle);
__attribute__((noreturn)) void sup_thread_exit(void);
int sup_thread_kill(sup_thread_handle handle);

sup_thread_handle sup_thread_current(void);
const char *sup_thread_name(sup_thread_handle handle);
const char *sup_thread_current_name(void);
int32_t sup_thread_getpriority(sup_thread_handle handle);
int sup_thread_setpriority(void);
int sup_thread_yield(void);
uint32_t sup_thread_stack_size(sup_thread_handle handle);
int32_t sup_thread_stack_usage(void);
int sup_thread_foreach(void (*callback)(sup_thread *thread));

int sup_thread_alloc(pthread_key_t *key);
int sup_thread_free(pthread_key_t key);
int sup_thread_setdata(pthread_key_t key, const void *value);
void *sup_thread_getdata(pthread_key_t key);

/* Moves a kernel task into /dev/cpuctl/<group>/tasks; 0, or -1 when the group is missing. */
int sup_cgroup_attach(const char *name, int32_t tid, const char *group);

/* Policy (SCHED_RR or SCHED_OTHER) and nice value of a platform priority. */
int sup_prio_to_policy(int32_t priority);
int sup_prio_to_niceprio(int32_t priority);

#ifdef __cplusplus
}
#endif

#endif
