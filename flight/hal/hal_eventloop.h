/* The event loop: one thread polls the descriptors of several clients and hands each client
 * the events of its own descriptors. Clients are added and removed from any thread through a
 * staging copy that the loop thread adopts between two polls. */
#pragma once

#include <poll.h>
#include <stdint.h>

#include "ozl/sup_cond.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    HAL_EVENTLOOP_OK = 0,
    HAL_EVENTLOOP_ERR_RESUME = 1,
    HAL_EVENTLOOP_ERR_ALLOC = 2,
    HAL_EVENTLOOP_ERR_NULL = 3,
    HAL_EVENTLOOP_ERR_NOT_FOUND = 4,
    HAL_EVENTLOOP_ERR_PRESENT = 5,
};

typedef struct HAL_eventloop_client HAL_eventloop_client;

struct HAL_eventloop_client {
    void *context;
    struct pollfd *fds;
    uint32_t nfds;
    /* events: the client's descriptors that reported something, ended by fd -1. */
    void (*process_events)(HAL_eventloop_client *client, struct pollfd *events);
};

typedef struct HAL_eventloop HAL_eventloop;

struct HAL_eventloop {
    sup_thread_handle thread;
    sup_thread thread_object;
    sup_mutex golbal_mutex; /* recursive */
    sup_cond completion_cond;
    HAL_eventloop_client **clients; /* NULL-terminated */
    uint32_t clients_alloc;
    struct pollfd *pollfds; /* entry 0 is eventfd */
    uint32_t nb_pollfds;
    uint32_t pollfds_alloc;
    int32_t eventfd;
    int32_t exit_requested;
    HAL_eventloop *staging_copy;
};

int HAL_eventloop_create(HAL_eventloop **loop, int32_t priority, uint32_t stack_size,
                         const char *name);
/* Returns at once; the client gets events after the loop's next wake-up. */
int HAL_eventloop_add_client(HAL_eventloop *loop, HAL_eventloop_client *client);
/* Once it returns (from a thread other than the loop's), the client is never called again. */
int HAL_eventloop_remove_client(HAL_eventloop *loop, HAL_eventloop_client *client);
void HAL_eventloop_destroy(HAL_eventloop **loop);

#ifdef __cplusplus
}
#endif
