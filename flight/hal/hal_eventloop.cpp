/*
 * Runs one thread that polls the file descriptors of a set of clients and hands each client those
 * that have events. That thread reads the live client and pollfd tables without a lock, so add and
 * remove edit a staged copy under golbal_mutex instead, then write to an eventfd that sits in poll
 * entry 0 and wakes the thread. The thread swaps the copy in between two passes and broadcasts
 * completion_cond, on which a remover waits. Destroying the loop uses the same wake-up, with
 * exit_requested set.
 */
#include "hal_eventloop.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "hal_log.h"
#include "ozl/ozl_assert.h"
#include "ozl/ozl_dev.h"

namespace
{

// Both sizes must stay above zero, because the tables grow by doubling.
constexpr uint32_t initial_clients = 16;
constexpr uint32_t initial_pollfds = 32;

// An eventfd adds up what is written to it, so several notifications before the thread wakes are
// taken by a single read, and one sent before the first poll is kept.
void notify_int_events(HAL_eventloop *loop)
{
    uint64_t one = 1;
    ssize_t res = write(loop->eventfd, &one, sizeof(one));
    OZL_ASSERT(res != -1);
}

// Doubles the table until count entries fit: with 32 allocated, a count of 32 changes nothing and
// 33 gives 64. When realloc fails, the old table and its size stay valid.
int ensure_pollfd_allocsize(HAL_eventloop *loop, uint32_t count)
{
    OZL_ASSERT(count > 0);
    if (count <= loop->pollfds_alloc)
        return 0;
    uint32_t alloc = loop->pollfds_alloc * 2;
    while (alloc < count)
        alloc *= 2;
    auto *p = static_cast<pollfd *>(realloc(loop->pollfds, alloc * sizeof(pollfd)));
    if (p == nullptr) {
        OZL_LOG(libHAL, 1, "%s: CRITICAL: realloc() failed.", "ensure_pollfd_allocsize");
        return HAL_EVENTLOOP_ERR_ALLOC;
    }
    loop->pollfds = p;
    loop->pollfds_alloc = alloc;
    return 0;
}

// Rebuilds the poll table from the client list, with golbal_mutex held by the caller. Entry 0 is
// reserved for the eventfd and the clients' descriptors follow in list order. They are copied by
// value, so a client that changes its fds later is still polled on the old ones until the next
// rebuild.
int refresh_pollfds(HAL_eventloop *loop)
{
    OZL_ASSERT(loop->clients != nullptr);
    loop->nb_pollfds = 0;
    if (ensure_pollfd_allocsize(loop, 1) != 0)
        return HAL_EVENTLOOP_ERR_ALLOC;
    loop->pollfds[0] = {loop->eventfd, POLLIN, 0};
    loop->nb_pollfds = 1;
    for (HAL_eventloop_client **c = loop->clients; *c != nullptr; c++) {
        for (uint32_t i = 0; i < (*c)->nfds; i++) {
            // Growing may move the table, so the entry is reached through loop->pollfds only after
            // this call.
            if (ensure_pollfd_allocsize(loop, loop->nb_pollfds + 1) != 0)
                return HAL_EVENTLOOP_ERR_ALLOC;
            loop->pollfds[loop->nb_pollfds++] = (*c)->fds[i];
        }
    }
    return 0;
}

// The list ends at its first null pointer, which is not counted.
uint32_t count_clients(const HAL_eventloop *loop)
{
    uint32_t n = 0;
    while (loop->clients[n] != nullptr)
        n++;
    return n;
}

// Frees only the tables and the copy itself. The eventfd in it belongs to the live loop and must
// stay open, and the clients are not owned here.
void free_copy(HAL_eventloop *copy)
{
    free(copy->clients);
    free(copy->pollfds);
    free(copy);
}

/* Under golbal_mutex: the pending copy of the live tables, made on first use. */
HAL_eventloop *staging(HAL_eventloop *loop)
{
    // Changes made before the thread wakes gather in one copy, so a second add builds on the first
    // rather than on the live tables.
    if (loop->staging_copy != nullptr)
        return loop->staging_copy;
    auto *copy = static_cast<HAL_eventloop *>(calloc(1, sizeof(HAL_eventloop)));
    if (copy == nullptr)
        return nullptr;
    copy->clients =
        static_cast<HAL_eventloop_client **>(calloc(loop->clients_alloc, sizeof(void *)));
    copy->pollfds = static_cast<pollfd *>(calloc(loop->pollfds_alloc, sizeof(pollfd)));
    if (copy->clients == nullptr || copy->pollfds == nullptr) {
        free_copy(copy);
        return nullptr;
    }
    // The whole allocated length is copied, which brings the closing null and the zeroed spare
    // slots along.
    memcpy(copy->clients, loop->clients, loop->clients_alloc * sizeof(void *));
    copy->clients_alloc = loop->clients_alloc;
    copy->pollfds_alloc = loop->pollfds_alloc;
    // refresh_pollfds writes this descriptor into entry 0, so it must be set first. Without it the
    // adopted table could no longer be woken.
    copy->eventfd = loop->eventfd;
    if (refresh_pollfds(copy) != 0) {
        free_copy(copy);
        return nullptr;
    }
    loop->staging_copy = copy;
    return copy;
}

// Collects the live entries that belong to one client and have events, then calls process_events
// once with all of them. The array is valid only during that call, as it is on the stack or freed
// right after. A client with nothing to report is not called.
void process_client_events(HAL_eventloop *loop, HAL_eventloop_client *client)
{
    /* Small fixed room covers every client of this system; larger ones take the heap. */
    pollfd local[8];
    // One extra entry is needed for the terminator: 7 descriptors fill the 8 local entries, while
    // 8 need 9 and go to the heap.
    pollfd *events = client->nfds + 1 <= 8
                         ? local
                         : static_cast<pollfd *>(malloc((client->nfds + 1) * sizeof(pollfd)));
    if (events == nullptr)
        return;
    uint32_t n = 0;
    for (uint32_t i = 0; i < client->nfds; i++) {
        // Starts at 1 to leave out the eventfd, which is the loop's own.
        for (uint32_t k = 1; k < loop->nb_pollfds; k++) {
            const pollfd &live = loop->pollfds[k];
            if (live.fd != client->fds[i].fd)
                continue;
            if (live.revents != 0)
                events[n++] = live;
            break;
        }
    }
    if (n > 0) {
        // The callback gets no count, so an entry with fd -1 marks the end.
        events[n] = {-1, 0, 0};
        client->process_events(client, events);
    }
    if (events != local)
        free(events);
}

/* Returns true when the loop is asked to end. */
bool process_int_events(HAL_eventloop *loop)
{
    uint64_t count;
    // Reading resets the counter to zero; otherwise poll would return at once on every pass.
    ssize_t res = read(loop->eventfd, &count, sizeof(count));
    OZL_ASSERT(res != -1);
    bool leave = false;
    sup_mutex_lock(&loop->golbal_mutex);
    if (loop->exit_requested) {
        OZL_LOG(libHAL, 4, "%s: Event loop exit requested.", "process_int_events");
        leave = true;
    }
    // The copy's tables are moved into the live loop and only its shell is freed. This happens on
    // the loop thread, so no pass is walking the old tables when they are released.
    HAL_eventloop *copy = loop->staging_copy;
    if (copy != nullptr) {
        OZL_LOG(libHAL, 4, "%s: Applying staged changes.", "process_int_events");
        free(loop->clients);
        free(loop->pollfds);
        loop->clients = copy->clients;
        loop->clients_alloc = copy->clients_alloc;
        loop->pollfds = copy->pollfds;
        loop->nb_pollfds = copy->nb_pollfds;
        loop->pollfds_alloc = copy->pollfds_alloc;
        free(copy);
        loop->staging_copy = nullptr;
    }
    // Sent after staging_copy is cleared, because that is the condition a waiting remover checks
    // again.
    sup_cond_broadcast(&loop->completion_cond);
    sup_mutex_unlock(&loop->golbal_mutex);
    return leave;
}

void eventloop_thread_routine(void *arg)
{
    auto *loop = static_cast<HAL_eventloop *>(arg);
    sup_mutex_lock(&loop->golbal_mutex);
    // Puts the eventfd into the table before the first poll; until then nb_pollfds is 0 and
    // nothing could wake the thread.
    refresh_pollfds(loop);
    sup_mutex_unlock(&loop->golbal_mutex);
    OZL_LOG(libHAL, 3, "Event loop thread is running.");
    for (;;) {
        if (ozl_dev_poll(loop->pollfds, loop->nb_pollfds, -1) == -1) {
            OZL_LOG(libHAL, 1, "%s: poll() failed: %s", "eventloop_thread_routine",
                    strerror(errno));
            continue;
        }
        for (HAL_eventloop_client **c = loop->clients; *c != nullptr; c++)
            process_client_events(loop, *c);
        // Comes after the client pass because adopting staged changes frees the tables that the
        // pass walks. An exit request thus takes effect once the current pass has served its
        // clients.
        if ((loop->pollfds[0].revents & POLLIN) && process_int_events(loop))
            break;
    }
    sup_mutex_lock(&loop->golbal_mutex);
    // A change staged after the last adoption has no pass left to take it up, so its tables are
    // released here.
    if (loop->staging_copy != nullptr) {
        free_copy(loop->staging_copy);
        loop->staging_copy = nullptr;
    }
    sup_mutex_unlock(&loop->golbal_mutex);
}

bool is_loop_thread(const HAL_eventloop *loop)
{
    return sup_thread_current() == loop->thread;
}

} // namespace

extern "C" {

// Builds the loop and starts its thread with no clients. *out is set only on full success and is
// null after any failure.
int HAL_eventloop_create(HAL_eventloop **out, int32_t priority, uint32_t stack_size,
                         const char *name)
{
    static const char *const fn = "HAL_eventloop_create";
    *out = nullptr;
    if (name == nullptr)
        name = "eventloop_thread";
    auto *loop = static_cast<HAL_eventloop *>(calloc(1, sizeof(HAL_eventloop)));
    if (loop == nullptr) {
        OZL_LOG(libHAL, 1, "%s: calloc() failed.", fn);
        return HAL_EVENTLOOP_ERR_ALLOC;
    }
    int ret = sup_mutex_init(&loop->golbal_mutex, 1);
    if (ret != 0) {
        OZL_LOG(libHAL, 1, "%s: sup_mutex_init() failed with code %i for golbal_mutex.", fn, ret);
        free(loop);
        return HAL_EVENTLOOP_ERR_ALLOC;
    }
    ret = sup_cond_init(&loop->completion_cond, &loop->golbal_mutex);
    if (ret != 0) {
        OZL_LOG(libHAL, 1, "%s: sup_cond_init() failed with code %i for completion_cond.", fn, ret);
        goto fail_mutex;
    }
    loop->clients = static_cast<HAL_eventloop_client **>(calloc(initial_clients, sizeof(void *)));
    if (loop->clients == nullptr) {
        OZL_LOG(libHAL, 1, "%s: calloc() failed for clients.", fn);
        goto fail_cond;
    }
    loop->clients_alloc = initial_clients;
    loop->pollfds = static_cast<pollfd *>(calloc(initial_pollfds, sizeof(pollfd)));
    if (loop->pollfds == nullptr) {
        OZL_LOG(libHAL, 1, "%s: calloc() failed for pollfds.", fn);
        goto fail_clients;
    }
    loop->pollfds_alloc = initial_pollfds;
    loop->pollfds[0].fd = -1;
    loop->nb_pollfds = 0;
    loop->eventfd = eventfd(0, 0);
    if (loop->eventfd < 0) {
        OZL_LOG(libHAL, 1, "%s: eventfd() failed: %s.", fn, strerror(errno));
        goto fail_pollfds;
    }
    ret = sup_thread_create(&loop->thread, &loop->thread_object, priority, eventloop_thread_routine,
                            loop, stack_size, name);
    if (ret != 0) {
        OZL_LOG(libHAL, 1, "%s: failed to create thread (%i).", fn, ret);
        goto fail_eventfd;
    }
    // The thread exists by now, so a failure here must delete it before releasing what it uses.
    // That is why this path does its own clean-up and has its own error code.
    ret = sup_thread_resume(loop->thread);
    if (ret != 0) {
        OZL_LOG(libHAL, 1, "%s: sup_thread_resume() failed with code %i.", fn, ret);
        sup_thread_delete(loop->thread);
        close(loop->eventfd);
        free(loop->pollfds);
        free(loop->clients);
        sup_cond_destroy(&loop->completion_cond);
        sup_mutex_destroy(&loop->golbal_mutex);
        free(loop);
        return HAL_EVENTLOOP_ERR_RESUME;
    }
    *out = loop;
    return HAL_EVENTLOOP_OK;

// The labels undo the steps in reverse order and fall through, so a new step needs its label
// placed to match, and a jump must go to the label of the last step that succeeded.
fail_eventfd:
    close(loop->eventfd);
fail_pollfds:
    free(loop->pollfds);
fail_clients:
    free(loop->clients);
fail_cond:
    sup_cond_destroy(&loop->completion_cond);
fail_mutex:
    sup_mutex_destroy(&loop->golbal_mutex);
    free(loop);
    return HAL_EVENTLOOP_ERR_ALLOC;
}

// Stages the client and returns without waiting, so it may not be polled yet when this returns.
// The loop keeps the pointer, so the client must outlive its membership.
int HAL_eventloop_add_client(HAL_eventloop *loop, HAL_eventloop_client *client)
{
    if (loop == nullptr || client == nullptr)
        return HAL_EVENTLOOP_ERR_NULL;
    int ret = HAL_EVENTLOOP_OK;
    sup_mutex_lock(&loop->golbal_mutex);
    HAL_eventloop *copy = staging(loop);
    if (copy == nullptr) {
        OZL_LOG(libHAL, 1, "%s: Failed to create staging copy when adding client @%p.",
                "HAL_eventloop_add_client", static_cast<void *>(client));
        sup_mutex_unlock(&loop->golbal_mutex);
        return HAL_EVENTLOOP_ERR_ALLOC;
    }
    OZL_LOG(libHAL, 4, "%s: Adding client @%p in staging copy.", "HAL_eventloop_add_client",
            static_cast<void *>(client));
    uint32_t n = count_clients(copy);
    for (uint32_t i = 0; i < n; i++) {
        if (copy->clients[i] == client)
            ret = HAL_EVENTLOOP_ERR_PRESENT;
    }
    if (ret == HAL_EVENTLOOP_OK) {
        // Room is needed for the new client and the closing null: with 16 slots, n = 14 fills
        // slots 14 and 15, while n = 15 needs 17 and doubles the list to 32.
        if (n + 2 > copy->clients_alloc) {
            uint32_t alloc = copy->clients_alloc * 2;
            auto *grown = static_cast<HAL_eventloop_client **>(
                realloc(copy->clients, alloc * sizeof(void *)));
            if (grown == nullptr) {
                HAL_LOG_ALWAYS(0, "%s: CRITICAL: realloc() from %u to %u failed.", "add_client",
                               copy->clients_alloc, alloc);
                abort();
            }
            memset(grown + copy->clients_alloc, 0, (alloc - copy->clients_alloc) * sizeof(void *));
            copy->clients = grown;
            copy->clients_alloc = alloc;
        }
        copy->clients[n] = client;
        copy->clients[n + 1] = nullptr;
        ret = refresh_pollfds(copy);
    }
    // Sent even when the client was already present, because staging may have left a pending copy
    // that only the loop thread clears.
    notify_int_events(loop);
    sup_mutex_unlock(&loop->golbal_mutex);
    return ret;
}

// Called from another thread, it returns once no change is pending. Called from a callback on the
// loop thread, it cannot wait for itself and returns with the change only staged, so the client
// must stay valid until that pass is over.
int HAL_eventloop_remove_client(HAL_eventloop *loop, HAL_eventloop_client *client)
{
    if (loop == nullptr || client == nullptr)
        return HAL_EVENTLOOP_ERR_NULL;
    int ret = HAL_EVENTLOOP_ERR_NOT_FOUND;
    sup_mutex_lock(&loop->golbal_mutex);
    HAL_eventloop *copy = staging(loop);
    if (copy == nullptr) {
        OZL_LOG(libHAL, 1, "%s: Failed to create staging copy when removing client @%p.",
                "HAL_eventloop_remove_client", static_cast<void *>(client));
        sup_mutex_unlock(&loop->golbal_mutex);
        return HAL_EVENTLOOP_ERR_ALLOC;
    }
    OZL_LOG(libHAL, 4, "%s: Removing client @%p from staging copy.", "HAL_eventloop_remove_client",
            static_cast<void *>(client));
    uint32_t n = count_clients(copy);
    for (uint32_t i = n; i-- > 0;) {
        if (copy->clients[i] != client)
            continue;
        // The count takes in the closing null: with n = 3 and i = 1, the third client and the null
        // each move down one slot.
        memmove(&copy->clients[i], &copy->clients[i + 1], (n - i) * sizeof(void *));
        ret = refresh_pollfds(copy);
        break;
    }
    // Needed when the client was not found as well, since the wait below ends only when the loop
    // thread has dealt with the copy.
    notify_int_events(loop);
    if (!is_loop_thread(loop)) {
        /* The staged change is adopted, and the broadcast sent, only by the loop thread: once
         * no copy is pending the removal is live. */
        while (loop->staging_copy != nullptr)
            sup_cond_wait(&loop->completion_cond);
    }
    sup_mutex_unlock(&loop->golbal_mutex);
    return ret;
}

// Asks the thread to leave, deletes it, and only then frees the tables it polls. The clients
// themselves are left to their owners.
void HAL_eventloop_destroy(HAL_eventloop **ref)
{
    if (ref == nullptr || *ref == nullptr)
        return;
    HAL_eventloop *loop = *ref;
    sup_mutex_lock(&loop->golbal_mutex);
    // Set before the notification and under the mutex, so the thread sees the request when it
    // handles that wake-up.
    loop->exit_requested = 1;
    notify_int_events(loop);
    sup_mutex_unlock(&loop->golbal_mutex);
    sup_thread_delete(loop->thread);
    close(loop->eventfd);
    loop->eventfd = -1;
    free(loop->pollfds);
    free(loop->clients);
    sup_cond_destroy(&loop->completion_cond);
    sup_mutex_destroy(&loop->golbal_mutex);
    free(loop);
    *ref = nullptr;
}

} // extern "C"
