/*
 * Passes each mutex call straight to pthread and returns its result unchanged: 0 on success,
 * otherwise a positive error number.
 */
#include "qxsal/qxsal.h"

extern "C" {

int QXSAL_Mutex_Init(QXSAL_Mutex_t *mutex)
{
    return pthread_mutex_init(mutex, nullptr);
}

int QXSAL_Mutex_Lock(QXSAL_Mutex_t *mutex)
{
    return pthread_mutex_lock(mutex);
}

int QXSAL_Mutex_Unlock(QXSAL_Mutex_t *mutex)
{
    return pthread_mutex_unlock(mutex);
}

int QXSAL_Mutex_Destroy(QXSAL_Mutex_t *mutex)
{
    return pthread_mutex_destroy(mutex);
}

} // extern "C"
