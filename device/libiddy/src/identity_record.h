// The identity idy_init decides, kept for the process: written once under its lock, read
// without it.
#pragma once

#include <pthread.h>

namespace iddy_identity
{

struct Record {
    pthread_mutex_t lock;
    int hardware;
    int nexatype;
    bool initialised;
};

extern Record record;

} // namespace iddy_identity
