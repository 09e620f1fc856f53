#include "nimbral_engine.h"

#include <pthread.h>

namespace nimbral
{

namespace
{

// Made once, through pthread_mutex_init: the flight program makes every such mutex
// priority-inheriting, so a piloting call never holds the control thread back for long.
struct StepMutex {
    pthread_mutex_t mutex;
    StepMutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
};

pthread_mutex_t &stepMutex()
{
    static StepMutex made;
    return made.mutex;
}

} // namespace

StepLock::StepLock()
{
    pthread_mutex_lock(&stepMutex());
}

StepLock::~StepLock()
{
    pthread_mutex_unlock(&stepMutex());
}

} // namespace nimbral
