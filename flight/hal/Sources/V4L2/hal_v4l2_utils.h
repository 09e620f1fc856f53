/* V4L2 capture and output devices: open, format, buffers mapped and queued, then either direct
 * use (one user dequeues and queues back) or delegate mode, where a frame-server thread
 * "v4l:" + device path shares every frame with several clients through a reference-counted
 * FIFO and serves snapshots from the device's second stream. */
#pragma once

#include <stdint.h>

#include "ozl/sup_cond.h"
#include "ozl/sup_flag.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_V4L2_UTILS_NAME_SIZE 64
#define HAL_V4L2_UTILS_SERVER_STACK 40000
/* The server waits that long for a frame before it reports a time-out. */
#define HAL_V4L2_UTILS_FRAME_WAIT_MS 1000
/* A snapshot request not served within this time is given up. */
#define HAL_V4L2_UTILS_SNAPSHOT_WAIT_MS 5000
/* start_flag bit: the server has started, or failed to */
#define HAL_V4L2_UTILS_STARTED 0x1u

typedef struct HAL_v4l2_utils_fd_t {
    int32_t fd; /* 0 or below: not open */
    int32_t refcount;
    char name[HAL_V4L2_UTILS_NAME_SIZE];
    sup_mutex mutex; /* guards refcount */
} HAL_v4l2_utils_fd_t;

typedef struct HAL_v4l2_utils_timestamp_t {
    uint32_t sec;
    uint32_t usec;
} HAL_v4l2_utils_timestamp_t;

typedef struct HAL_v4l2_utils_buffer_t {
    uint32_t refcount; /* holders outside the driver: FIFO entry, clients, direct user */
    HAL_v4l2_utils_timestamp_t timestamp;
    void *data;
    uint32_t queued; /* the driver holds it */
    uint32_t flags;
} HAL_v4l2_utils_buffer_t;

typedef struct HAL_v4l2_utils_fifo_entry_t {
    int32_t index; /* -1: no frame */
    int32_t sequence;
} HAL_v4l2_utils_fifo_entry_t;

typedef struct HAL_v4l2_utils_device_t HAL_v4l2_utils_device_t;
typedef struct HAL_v4l2_utils_delegate_client_t HAL_v4l2_utils_delegate_client_t;

/* Runs on the server thread with the device mutex held: must not call the client operations. */
typedef void (*HAL_v4l2_utils_delegate_callback_t)(void *ctx, int32_t index,
                                                   HAL_v4l2_utils_delegate_client_t *client);

struct HAL_v4l2_utils_delegate_client_t {
    HAL_v4l2_utils_device_t *device;
    HAL_v4l2_utils_delegate_callback_t callback;
    void *callback_ctx;
    int32_t last_sequence;
    int32_t nb_locked; /* frames the client holds */
};

/* Allocated zeroed by the caller, which fills the fields marked "caller". */
struct HAL_v4l2_utils_device_t {
    uint32_t type;        /* caller: V4L2 buffer type, capture or output */
    uint32_t memory;      /* caller: memory-mapped or user pointer */
    uint32_t width;       /* caller */
    uint32_t height;      /* caller */
    uint32_t pixelformat; /* caller */
    uint32_t colorspace;  /* caller */
    uint32_t bytesused;
    uint32_t fps;          /* caller: 0 leaves the driver's rate */
    uint32_t lock_buffers; /* caller: configured buffers start held by the user */
    uint32_t image_size;
    HAL_v4l2_utils_fd_t *video_fd;
    uint32_t nb_buffers;
    HAL_v4l2_utils_buffer_t *buffers;
    int32_t nb_queued;

    uint32_t delegate;
    sup_thread thread_record;
    sup_thread_handle thread;
    uint32_t thread_priority;
    char thread_name[HAL_V4L2_UTILS_NAME_SIZE];
    sup_mutex mutex; /* the device mutex */
    sup_cond cond;   /* broadcast after every server cycle */
    sup_flag start_flag;
    uint32_t frameFIFOlength; /* caller, before enableDelegate: 0 and 1 give one entry */
    uint32_t fifo_size;
    HAL_v4l2_utils_fifo_entry_t *server_buffer_fifo;
    uint32_t fifo_pos; /* slot of the newest entry */
    int32_t sequence;
    uint32_t server_running; /* atomic */
    uint32_t thread_created;
    HAL_v4l2_utils_delegate_client_t **clients;
    uint32_t nb_clients;

    uint32_t flags; /* caller: request word of the main stream */
    uint32_t snapshot_request;
    sup_cond snapshot_cond;
    int32_t snapshot_index; /* held by a client, -1 when none */
    uint32_t snapshot_size;
    uint32_t snapshot_flags; /* caller: flags word of the snapshot stream */

    /* Snapshot stream bookkeeping, kept apart from the video buffers': the snapshot buffers
     * belong to another record (the photo copy), only their indices are seen here. */
    uint32_t snapshot_held; /* bit per snapshot buffer dequeued and not yet given back */
    uint32_t snapshot_buffer_flags;
    uint32_t thread_resumed;
};

/* Device set-up. Results: 0 or -1 unless stated. */
int HAL_v4l2_utils_open_device(HAL_v4l2_utils_device_t *dev, const char *path);
int HAL_v4l2_utils_set_format(HAL_v4l2_utils_device_t *dev);
/* user_buffers: one buffer per index in user-pointer mode, else unused. */
int HAL_v4l2_utils_config_buffers(HAL_v4l2_utils_device_t *dev, uint32_t count,
                                  void **user_buffers);
int HAL_v4l2_utils_start_capture(HAL_v4l2_utils_device_t *dev);
int HAL_v4l2_utils_stop_capture(HAL_v4l2_utils_device_t *dev);
int HAL_v4l2_utils_cleanup_buffer(HAL_v4l2_utils_device_t *dev);
int HAL_v4l2_utils_close_device(HAL_v4l2_utils_device_t *dev);
/* A second record on the same open device (another stream of it): the configuration and the
 * descriptor are shared, nothing that a cleanup frees is; buffers are configured anew. */
void HAL_v4l2_utils_copy_device(HAL_v4l2_utils_device_t *copy, const HAL_v4l2_utils_device_t *dev);

/* Direct use, and the server's own steps. */
int HAL_v4l2_utils_dequeue_buffer(HAL_v4l2_utils_device_t *dev, int32_t *index);
int HAL_v4l2_utils_queue_buffer(HAL_v4l2_utils_device_t *dev, int32_t index);
int HAL_v4l2_utils_find_free_buffer(HAL_v4l2_utils_device_t *dev);

/* Snapshot stream: same descriptor, its own driver queue. */
int HAL_v4l2_utils_dequeue_snapshot_buffer(HAL_v4l2_utils_device_t *dev, int32_t *index);
int HAL_v4l2_utils_queue_snapshot_buffer(HAL_v4l2_utils_device_t *dev, int32_t index);

/* Stream on and off of the main stream. */
int start_capture(HAL_v4l2_utils_device_t *dev);
int stop_capture(HAL_v4l2_utils_device_t *dev);

/* Delegate mode: after the buffers are configured; 0, -1 or an error number. */
int HAL_v4l2_utils_enableDelegate(HAL_v4l2_utils_device_t *dev, uint32_t priority);
void HAL_v4l2_utils_server(void *arg);

/* Delegate clients: registered after the capture starts, unregistered before it stops. */
int HAL_v4l2_utils_delegate_start(HAL_v4l2_utils_delegate_client_t *client,
                                  HAL_v4l2_utils_device_t *dev,
                                  HAL_v4l2_utils_delegate_callback_t callback, void *callback_ctx);
int HAL_v4l2_utils_delegate_stop(HAL_v4l2_utils_delegate_client_t *client);
/* A buffer index, or -1 for no frame. */
int HAL_v4l2_utils_delegate_getFrame(HAL_v4l2_utils_delegate_client_t *client);
int HAL_v4l2_utils_delegate_releaseFrame(HAL_v4l2_utils_delegate_client_t *client, int32_t index);
/* The snapshot's buffer index, or -1 (none, time-out, or server stopped). */
int HAL_v4l2_utils_delegate_getSnapshotFrame(HAL_v4l2_utils_delegate_client_t *client);
int HAL_v4l2_utils_delegate_releaseSnapshotFrame(HAL_v4l2_utils_delegate_client_t *client,
                                                 int32_t index);

#ifdef __cplusplus
}
#endif
