/* The SDK's system abstraction: every print of the SDK goes through one hook, and its mutex is
 * an ordinary non-recursive one. */
#ifndef QXSAL_QXSAL_H
#define QXSAL_QXSAL_H

#include <pthread.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Levels 0 to 5, most severe first. */
typedef int (*QXSAL_Print_Callback_t)(int level, const char *tag, const char *format, va_list args);

/* From then on every print of the SDK goes to callback (null: prints are dropped). */
void QXSAL_Print_SetCallback(QXSAL_Print_Callback_t callback);
/* The SDK's print: the hook's result, or 0 without a hook. */
int QXSAL_Print(int level, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

typedef pthread_mutex_t QXSAL_Mutex_t;

/* Made with pthread_mutex_init, so the program's priority-inheriting override applies. */
int QXSAL_Mutex_Init(QXSAL_Mutex_t *mutex);
int QXSAL_Mutex_Lock(QXSAL_Mutex_t *mutex);
int QXSAL_Mutex_Unlock(QXSAL_Mutex_t *mutex);
int QXSAL_Mutex_Destroy(QXSAL_Mutex_t *mutex);

#ifdef __cplusplus
}
#endif

#endif
