// Every mutex initialised in the flight program's process, the platform libraries' included,
// inherits priority: a normal thread holding a lock that a real-time thread waits for runs at
// the waiter's priority until it releases it.
#include <dlfcn.h>
#include <pthread.h>

namespace
{

using mutex_init_fn = int (*)(pthread_mutex_t *, const pthread_mutexattr_t *);

// The C library's own initialisation, the next definition after this one.
mutex_init_fn library_mutex_init()
{
    static const mutex_init_fn next =
        reinterpret_cast<mutex_init_fn>(dlsym(RTLD_NEXT, "pthread_mutex_init"));
    return next;
}

} // namespace

extern "C" int pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr)
{
    pthread_mutexattr_t defaults;
    pthread_mutexattr_t *use = const_cast<pthread_mutexattr_t *>(attr);
    if (use == nullptr) {
        pthread_mutexattr_init(&defaults);
        use = &defaults;
    }
    int ret = pthread_mutexattr_setprotocol(use, PTHREAD_PRIO_INHERIT);
    if (ret == 0)
        ret = library_mutex_init()(mutex, use);
    if (use == &defaults)
        pthread_mutexattr_destroy(&defaults);
    return ret;
}
