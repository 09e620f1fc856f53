/*
 * Runs a server thread that takes frames from a V4L2 device and shares them with registered
 * clients. HAL_v4l2_utils_enableDelegate prepares the FIFO, locks and thread,
 * HAL_v4l2_utils_start_capture sets it going and HAL_v4l2_utils_stop_capture takes it down. For
 * each dequeue the loop publishes an entry into the FIFO under the device mutex and broadcasts
 * cond; clients wait for it in getFrame, take a reference on the buffer and drop it in
 * releaseFrame. Snapshots use a separate request and answer on snapshot_cond. Outside delegate
 * mode, start and stop act on the device directly in the caller's thread.
 */
#include <errno.h>
#include <linux/videodev2.h>
#include <stdio.h>
#include <stdlib.h>

#include "Sources/V4L2/hal_v4l2_utils.h"
#include "Sources/V4L2/hal_v4l2_utils_log.h"
#include "ozl/sup_time.h"

namespace
{

// With fewer queued buffers than this after a publish (for an output device, fewer unqueued ones)
// the server warns.
constexpr uint32_t low_buffers = 3;
// Keeps a device whose dequeue fails at once from spinning the loop and flooding the log.
constexpr int failed_frame_pause_ms = 1000;
// The result of sup_cond_timedwait that ends the wait for a snapshot.
constexpr int timed_out = 110;

// The server loop reads this without the mutex while another thread may clear it, hence the atomic
// load paired with the release store in set_running.
bool running(const HAL_v4l2_utils_device_t *dev)
{
    return __atomic_load_n(&dev->server_running, __ATOMIC_ACQUIRE) != 0;
}

void set_running(HAL_v4l2_utils_device_t *dev, uint32_t value)
{
    __atomic_store_n(&dev->server_running, value, __ATOMIC_RELEASE);
}

const char *server_name_of(const HAL_v4l2_utils_device_t *dev)
{
    return dev->video_fd != nullptr ? dev->video_fd->name : "";
}

/* Under the device mutex. */
bool is_registered(const HAL_v4l2_utils_device_t *dev,
                   const HAL_v4l2_utils_delegate_client_t *client)
{
    for (uint32_t i = 0; i < dev->nb_clients; i++)
        if (dev->clients[i] == client)
            return true;
    return false;
}

// The dequeue can block, so it is done before taking the mutex; the request is then checked again,
// because the client may have given up meanwhile. A failed dequeue is answered too, which wakes
// the client before its deadline.
void serve_snapshot(HAL_v4l2_utils_device_t *dev)
{
    int32_t index = -1;
    if (HAL_v4l2_utils_dequeue_snapshot_buffer(dev, &index) != 0)
        V4L2_LOG(1, "server error, failed to get a new snapshot frame ('%s')\n",
                 server_name_of(dev));
    sup_mutex_lock(&dev->mutex);
    if (dev->snapshot_request == 1) {
        dev->snapshot_index = index;
        dev->snapshot_request = 0;
        V4L2_NOTICE("Signal a snapshot: index=%d", dev->snapshot_index);
        sup_cond_broadcast(&dev->snapshot_cond);
    } else if (index >= 0) {
        /* The client gave up waiting: nobody will release this one. */
        HAL_v4l2_utils_queue_snapshot_buffer(dev, index);
        dev->snapshot_index = -1;
    }
    sup_mutex_unlock(&dev->mutex);
}

/* Returns the count of buffers the warning is about, or -1 when there is enough. */
int publish_frame(HAL_v4l2_utils_device_t *dev, int32_t index)
{
    if (index >= 0) {
        // Callbacks run on the server thread with the mutex held, before the frame enters the
        // FIFO, so a slow one delays the next frame and the clients that want to take or release a
        // buffer. A failed dequeue (index -1) calls none.
        for (uint32_t i = 0; i < dev->nb_clients; i++) {
            HAL_v4l2_utils_delegate_client_t *client = dev->clients[i];
            if (client->callback != nullptr)
                client->callback(client->callback_ctx, index, client);
        }
    }
    // The slot after the newest entry holds the oldest one, which the new frame replaces: with
    // fifo_size 4 the position goes 2, 3, 0; with 1 it stays 0.
    dev->fifo_pos = (dev->fifo_pos + 1) % dev->fifo_size;
    HAL_v4l2_utils_fifo_entry_t *slot = &dev->server_buffer_fifo[dev->fifo_pos];
    uint32_t count = 0;
    if (dev->type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        // The FIFO has its own reference on a frame it holds. Queueing the replaced frame drops
        // it; if a client still holds the buffer, it goes back to the driver at that client's
        // release.
        if (slot->index >= 0 && HAL_v4l2_utils_queue_buffer(dev, slot->index) != 0)
            V4L2_LOG(1, "server error, failed to release frame #%d\n", slot->index);
        // Moves on after a failed dequeue as well, so waiting clients find a newer entry with
        // index -1 and return.
        dev->sequence++;
        *slot = {index, dev->sequence};
        for (uint32_t i = 0; i < dev->nb_buffers; i++)
            count += dev->buffers[i].queued != 0;
    } else {
        // A buffer the output device has finished with becomes free for
        // HAL_v4l2_utils_find_free_buffer.
        if (index >= 0)
            dev->buffers[index].refcount = 0;
        dev->sequence++;
        *slot = {index, dev->sequence};
        for (uint32_t i = 0; i < dev->nb_buffers; i++)
            count += dev->buffers[i].queued == 0;
    }
    // Zero is a real count, so "enough" needs -1: a count of 2 returns 2, a count of 3 returns -1.
    return count < low_buffers ? static_cast<int>(count) : -1;
}

} // namespace

extern "C" {

// Thread body. The start flag is raised on failure as well as success, since
// HAL_v4l2_utils_start_capture blocks on it; server_running left at 0 is what reports the failure.
void HAL_v4l2_utils_server(void *arg)
{
    auto *dev = static_cast<HAL_v4l2_utils_device_t *>(arg);
    /* Stopped before it was ever started: nothing to serve. */
    if (!running(dev) || start_capture(dev) != 0) {
        set_running(dev, 0);
        sup_flag_set(&dev->start_flag, HAL_V4L2_UTILS_STARTED);
        return;
    }
    sup_flag_set(&dev->start_flag, HAL_V4L2_UTILS_STARTED);
    while (running(dev)) {
        // Requests are noticed between two dequeues and go ahead of the next video frame.
        if (__atomic_load_n(&dev->snapshot_request, __ATOMIC_ACQUIRE) == 1) {
            serve_snapshot(dev);
            continue;
        }
        int32_t index = -1;
        if (HAL_v4l2_utils_dequeue_buffer(dev, &index) != 0) {
            V4L2_LOG(1, "server error, failed to get a new frame ('%s')\n", server_name_of(dev));
            // Sleeps before the mutex is taken, so clients can still release frames during the
            // pause.
            sup_thread_delay(failed_frame_pause_ms);
            index = -1;
        }
        sup_mutex_lock(&dev->mutex);
        int low = publish_frame(dev, index);
        sup_cond_broadcast(&dev->cond);
        sup_mutex_unlock(&dev->mutex);
        // Logged after the unlock, so that clients don't wait for the log.
        if (low >= 0 && dev->type == V4L2_BUF_TYPE_VIDEO_CAPTURE)
            V4L2_LOG(2, "camera device is running low of buffers (%d) ('%s')\n", low,
                     server_name_of(dev));
        else if (low >= 0)
            V4L2_LOG(2, "output device is running low of buffers (%d) ('%s')\n", low,
                     server_name_of(dev));
    }
    /* A client still waiting for a snapshot learns that none will come. */
    sup_mutex_lock(&dev->mutex);
    if (dev->snapshot_request == 1) {
        dev->snapshot_request = 0;
        dev->snapshot_index = -1;
        sup_cond_broadcast(&dev->snapshot_cond);
    }
    sup_cond_broadcast(&dev->cond);
    sup_mutex_unlock(&dev->mutex);
    stop_capture(dev);
}

// The thread keeps the dev pointer, so the record must stay in place until
// HAL_v4l2_utils_stop_capture. frameFIFOlength is read here; a later change has no effect until
// the next call.
int HAL_v4l2_utils_enableDelegate(HAL_v4l2_utils_device_t *dev, uint32_t priority)
{
    if (dev == nullptr) {
        V4L2_LOG(1, "error, null argument\n");
        return -1;
    }
    // Lengths 0 and 1 both give one entry, which also keeps the modulo in publish_frame away from
    // zero.
    dev->fifo_size = dev->frameFIFOlength > 1 ? dev->frameFIFOlength : 1;
    set_running(dev, 0);
    dev->thread_created = 0;
    dev->thread_resumed = 0;
    dev->server_buffer_fifo = static_cast<HAL_v4l2_utils_fifo_entry_t *>(
        malloc(dev->fifo_size * sizeof(HAL_v4l2_utils_fifo_entry_t)));
    if (dev->server_buffer_fifo == nullptr) {
        V4L2_LOG(1, "failed to alloc server_buffer_fifo\n");
        return -1;
    }
    // Index -1 stops publish_frame from queueing an unused slot, and sequence 0 is not newer than
    // the last_sequence 0 of a new client.
    for (uint32_t i = 0; i < dev->fifo_size; i++)
        dev->server_buffer_fifo[i] = {-1, 0};
    dev->fifo_pos = 0;
    int ret = sup_mutex_init(&dev->mutex, 0);
    if (ret != 0) {
        V4L2_LOG(1, "error, failed to init mutex \n");
        return ret;
    }
    ret = sup_cond_init(&dev->cond, &dev->mutex);
    if (ret == 0)
        ret = sup_cond_init(&dev->snapshot_cond, &dev->mutex);
    if (ret != 0) {
        V4L2_LOG(1, "error, failed to init cond \n");
        return ret;
    }
    ret = sup_flag_init(&dev->start_flag);
    if (ret != 0) {
        V4L2_LOG(1, "error, failed to init flag \n");
        return ret;
    }
    snprintf(dev->thread_name, sizeof dev->thread_name, "v4l:%.59s", server_name_of(dev));
    dev->thread_priority = priority;
    ret = sup_thread_create(&dev->thread, &dev->thread_record, static_cast<int32_t>(priority),
                            HAL_v4l2_utils_server, dev, HAL_V4L2_UTILS_SERVER_STACK,
                            dev->thread_name);
    if (ret != 0) {
        V4L2_LOG(1, "error, failed create thread\n");
        return ret;
    }
    dev->thread_created = 1;
    // HAL_v4l2_utils_stop_capture leaves the client array behind, so registrations of an earlier
    // run are dropped here and those clients must register again.
    free(dev->clients);
    dev->clients = nullptr;
    dev->nb_clients = 0;
    dev->delegate = 1;
    return 0;
}

int HAL_v4l2_utils_start_capture(HAL_v4l2_utils_device_t *dev)
{
    if (!dev->delegate)
        return start_capture(dev);
    // Must come before the resume: the server tests running() first and would leave at once on 0.
    set_running(dev, 1);
    int ret = sup_thread_resume(dev->thread);
    if (ret != 0)
        return ret;
    dev->thread_resumed = 1;
    sup_flag_wait(&dev->start_flag, HAL_V4L2_UTILS_STARTED, SUP_FLAG_ANY);
    sup_flag_clear(&dev->start_flag, HAL_V4L2_UTILS_STARTED);
    // The server clears server_running when the capture could not start, so once the flag is up
    // this value is the result.
    return running(dev) ? 0 : -1;
}

int HAL_v4l2_utils_stop_capture(HAL_v4l2_utils_device_t *dev)
{
    if (!dev->delegate)
        return stop_capture(dev);
    // A null FIFO marks a server already taken down, so a second stop does nothing.
    if (dev->server_buffer_fifo == nullptr)
        return 0;
    set_running(dev, 0);
    int ret = 0;
    if (dev->thread_created) {
        // A thread that was never resumed must still run to reach its end: it finds server_running
        // at 0 and returns without touching the capture.
        if (!dev->thread_resumed)
            sup_thread_resume(dev->thread);
        ret = sup_thread_delete(dev->thread);
        dev->thread_created = 0;
        dev->thread_resumed = 0;
    }
    // The server thread uses these and the FIFO, so they are destroyed after it.
    sup_cond_destroy(&dev->snapshot_cond);
    sup_cond_destroy(&dev->cond);
    sup_mutex_destroy(&dev->mutex);
    sup_flag_destroy(&dev->start_flag);
    free(dev->server_buffer_fifo);
    dev->server_buffer_fifo = nullptr;
    return ret;
}

// The device stores the pointer, not a copy: the client record belongs to the caller and must live
// until HAL_v4l2_utils_delegate_stop.
int HAL_v4l2_utils_delegate_start(HAL_v4l2_utils_delegate_client_t *client,
                                  HAL_v4l2_utils_device_t *dev,
                                  HAL_v4l2_utils_delegate_callback_t callback, void *callback_ctx)
{
    if (client == nullptr) {
        V4L2_LOG(1, "error, delegateClient is null\n");
        return -1;
    }
    if (dev == nullptr) {
        V4L2_LOG(1, "error, device is null\n");
        return -1;
    }
    if (!dev->delegate || dev->server_buffer_fifo == nullptr) {
        V4L2_LOG(1, "error, try to create a delegate client whereas server is not in delegate "
                    "mode\n");
        return -1;
    }
    sup_mutex_lock(&dev->mutex);
    // Checked before the record is reset below, so registering twice cannot wipe the lock count of
    // a client that holds frames.
    if (is_registered(dev, client)) {
        sup_mutex_unlock(&dev->mutex);
        V4L2_LOG(1, "error, try to create a delegate client which has already been created\n");
        return -1;
    }
    // Kept in a separate pointer because a failed realloc leaves the old array valid and still in
    // use.
    auto **grown = static_cast<HAL_v4l2_utils_delegate_client_t **>(
        realloc(dev->clients, (dev->nb_clients + 1) * sizeof(*dev->clients)));
    if (grown == nullptr) {
        sup_mutex_unlock(&dev->mutex);
        V4L2_LOG(1, "error, failed to add delegate client to device\n");
        return -1;
    }
    *client = {dev, callback, callback_ctx, 0, 0};
    dev->clients = grown;
    dev->clients[dev->nb_clients++] = client;
    sup_mutex_unlock(&dev->mutex);
    return 0;
}

int HAL_v4l2_utils_delegate_stop(HAL_v4l2_utils_delegate_client_t *client)
{
    if (client == nullptr) {
        V4L2_LOG(1, "error, server is null\n");
        return -1;
    }
    HAL_v4l2_utils_device_t *dev = client->device;
    if (dev == nullptr) {
        V4L2_LOG(1, "error, device is null\n");
        return -1;
    }
    if (client->nb_locked != 0) {
        V4L2_LOG(1, "error, cannot stop client, there are still %d buffer(s) locked by client\n",
                 client->nb_locked);
        return -1;
    }
    sup_mutex_lock(&dev->mutex);
    uint32_t i = 0;
    while (i < dev->nb_clients && dev->clients[i] != client)
        i++;
    if (i == dev->nb_clients) {
        sup_mutex_unlock(&dev->mutex);
        V4L2_LOG(1, "error, it seems that client wasn't registered to the device\n");
        return -1;
    }
    // Closes the gap and keeps the callback order: removing B from A, B, C leaves A, C. The memory
    // is resized at the next registration.
    for (; i + 1 < dev->nb_clients; i++)
        dev->clients[i] = dev->clients[i + 1];
    dev->nb_clients--;
    sup_mutex_unlock(&dev->mutex);
    return 0;
}

// Returns a buffer index with a reference taken for the client, or -1 when there is no frame. A
// positive result must be given back through HAL_v4l2_utils_delegate_releaseFrame, and so must
// index 0.
int HAL_v4l2_utils_delegate_getFrame(HAL_v4l2_utils_delegate_client_t *client)
{
    HAL_v4l2_utils_device_t *dev = client->device;
    int32_t index = -1;
    sup_mutex_lock(&dev->mutex);
    if (dev->type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        // Waits once, without a loop, so a wake-up with nothing newer in the FIFO ends in -1 and
        // callers have to be ready to call again.
        if (dev->sequence == client->last_sequence)
            sup_cond_wait(&dev->cond);
        const HAL_v4l2_utils_fifo_entry_t *oldest = nullptr;
        for (uint32_t i = 0; i < dev->fifo_size; i++) {
            const HAL_v4l2_utils_fifo_entry_t *e = &dev->server_buffer_fifo[i];
            // With sequences 5 to 8 in the FIFO, a client at 6 gets 7, while one at 2 gets 5 and
            // has missed 3 and 4.
            if (e->sequence > client->last_sequence &&
                (oldest == nullptr || e->sequence < oldest->sequence))
                oldest = e;
        }
        if (oldest != nullptr) {
            client->last_sequence = oldest->sequence;
            index = oldest->index;
        }
    } else if (dev->type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
        index = HAL_v4l2_utils_find_free_buffer(dev);
        if (index < 0) {
            sup_cond_wait(&dev->cond);
            index = HAL_v4l2_utils_find_free_buffer(dev);
        }
    }
    if (index >= 0) {
        // Taken under the mutex, while the FIFO's own reference still keeps the frame; from here
        // the buffer outlives its FIFO entry.
        dev->buffers[index].refcount++;
        client->nb_locked++;
    }
    sup_mutex_unlock(&dev->mutex);
    return index;
}

int HAL_v4l2_utils_delegate_releaseFrame(HAL_v4l2_utils_delegate_client_t *client, int32_t index)
{
    HAL_v4l2_utils_device_t *dev = client->device;
    sup_mutex_lock(&dev->mutex);
    int ret = HAL_v4l2_utils_queue_buffer(dev, index);
    client->nb_locked--;
    if (ret != 0)
        V4L2_LOG(2, "Failed to queue buffer for frame index %i.", index);
    sup_mutex_unlock(&dev->mutex);
    if (ret != 0)
        V4L2_LOG(1, "client error, failed to release frame #%d\n", index);
    return ret;
}

int HAL_v4l2_utils_delegate_getSnapshotFrame(HAL_v4l2_utils_delegate_client_t *client)
{
    HAL_v4l2_utils_device_t *dev = client->device;
    sup_mutex_lock(&dev->mutex);
    if (!running(dev)) {
        sup_mutex_unlock(&dev->mutex);
        V4L2_LOG(1, "error, snapshot requested while the server is stopped ('%s')\n",
                 server_name_of(dev));
        return -1;
    }
    // Atomic although the mutex is held, because the server loop polls it without the mutex.
    __atomic_store_n(&dev->snapshot_request, 1, __ATOMIC_RELEASE);
    // An absolute deadline, so repeated wake-ups do not lengthen the wait.
    uint64_t deadline = static_cast<uint64_t>(sup_time_current()) + HAL_V4L2_UTILS_SNAPSHOT_WAIT_MS;
    int ret = 0;
    do {
        ret = sup_cond_timedwait(&dev->snapshot_cond, deadline);
    } while (dev->snapshot_request == 1 && running(dev) && ret != timed_out);
    // The request itself decides, not ret: if the server answered just as the wait timed out, it
    // is 0 and the snapshot is still delivered.
    if (dev->snapshot_request == 1) {
        /* Given up: the server gives back a snapshot that comes after this. */
        __atomic_store_n(&dev->snapshot_request, 0, __ATOMIC_RELEASE);
        sup_mutex_unlock(&dev->mutex);
        V4L2_LOG(1, "error, snapshot request not served ('%s')\n", server_name_of(dev));
        return -1;
    }
    V4L2_NOTICE("Receive a snapshot : index=%d", dev->snapshot_index);
    int32_t index = dev->snapshot_index;
    sup_mutex_unlock(&dev->mutex);
    return index;
}

int HAL_v4l2_utils_delegate_releaseSnapshotFrame(HAL_v4l2_utils_delegate_client_t *client,
                                                 int32_t index)
{
    HAL_v4l2_utils_device_t *dev = client->device;
    sup_mutex_lock(&dev->mutex);
    int ret = HAL_v4l2_utils_queue_snapshot_buffer(dev, index);
    dev->snapshot_index = -1;
    sup_mutex_unlock(&dev->mutex);
    if (ret != 0)
        V4L2_LOG(1, "%s:%d, client error, failed to release snapshot frame #%d\n", "HAL_v4l2_utils",
                 __LINE__, index);
    return ret;
}

} // extern "C"
