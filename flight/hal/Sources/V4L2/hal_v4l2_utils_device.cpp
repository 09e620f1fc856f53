/*
 * Sets up V4L2 devices and moves their buffers between the driver and the users. Opening also sets
 * the format; then buffers are requested, the stream is switched on, and dequeue and queue pass
 * buffers back and forth until stop, cleanup and close. A buffer is either with the driver
 * (queued) or with counted holders (refcount), and the last holder's queue call hands it back.
 * Snapshots use the same descriptor with another flags word, and a bit mask instead of these
 * counts.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "Sources/V4L2/hal_v4l2_utils.h"
#include "Sources/V4L2/hal_v4l2_utils_log.h"
#include "ozl/ozl_dev.h"
#include "ozl/sup_time.h"

namespace
{

constexpr uint32_t snapshot_slots = 32; /* bits of snapshot_held */

int fd_of(const HAL_v4l2_utils_device_t *dev)
{
    return dev->video_fd != nullptr ? dev->video_fd->fd : -1;
}

const char *name_of(const HAL_v4l2_utils_device_t *dev)
{
    return dev->video_fd != nullptr ? dev->video_fd->name : "";
}

/* In delegate mode the server and the clients share the bookkeeping under the device mutex. */
bool shared(const HAL_v4l2_utils_device_t *dev)
{
    // Both are needed: open_device clears the FIFO pointer, so a device only marked as delegate
    // still runs without the mutex.
    return dev->delegate && dev->server_buffer_fifo != nullptr;
}

// Does nothing in direct use. unlock_shared evaluates shared() again, so delegate and
// server_buffer_fifo must not change between the two calls, or lock and unlock would no longer
// pair up.
void lock_shared(HAL_v4l2_utils_device_t *dev)
{
    if (shared(dev))
        sup_mutex_lock(&dev->mutex);
}

void unlock_shared(HAL_v4l2_utils_device_t *dev)
{
    if (shared(dev))
        sup_mutex_unlock(&dev->mutex);
}

// Adding page - 1 before the division makes a part page count whole: with pages of 4096, 5000
// gives 9095 / 4096 = 2 pages, so 8192, while 4096 stays 4096.
uint32_t page_round(uint32_t size)
{
    uint32_t page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

/* Hands a dequeued buffer to its first holder. */
void complete_dequeue(HAL_v4l2_utils_device_t *dev, int32_t index, uint32_t bytesused,
                      HAL_v4l2_utils_timestamp_t timestamp, uint32_t flags)
{
    HAL_v4l2_utils_buffer_t *buffer = &dev->buffers[index];
    dev->bytesused = bytesused;
    buffer->timestamp = timestamp;
    buffer->flags = flags;
    buffer->queued = 0;
    if (dev->type == V4L2_BUF_TYPE_VIDEO_CAPTURE && dev->image_size != 0 &&
        dev->image_size < bytesused)
        V4L2_LOG(2, "warning: bytes used %u > image size %u\n", bytesused, dev->image_size);
    buffer->refcount++;
}

// Undoes a partly finished open. mutex_created tells whether the mutex exists yet, as it is
// created after the descriptor.
void release_fd(HAL_v4l2_utils_device_t *dev, bool mutex_created)
{
    if (dev->video_fd->fd > 0)
        ozl_dev_close(dev->video_fd->fd);
    if (mutex_created)
        sup_mutex_destroy(&dev->video_fd->mutex);
    free(dev->video_fd);
    dev->video_fd = nullptr;
}

} // namespace

extern "C" {

// Allocates the descriptor record first, because set_format finds the descriptor through it. Each
// later failure releases what exists so far and leaves video_fd null. A device already open must
// be closed first, since video_fd is overwritten.
int HAL_v4l2_utils_open_device(HAL_v4l2_utils_device_t *dev, const char *path)
{
    if (dev == nullptr) {
        V4L2_LOG(1, "error, device is NULL\n");
        return -1;
    }
    if (path == nullptr) {
        V4L2_LOG(1, "error, v4l2 device path is NULL\n");
        return -1;
    }
    dev->video_fd = static_cast<HAL_v4l2_utils_fd_t *>(calloc(1, sizeof(HAL_v4l2_utils_fd_t)));
    if (dev->video_fd == nullptr) {
        V4L2_LOG(1, "error, can't malloc video fd struct\n");
        return -1;
    }
    // The caller must set frameFIFOlength after this call, as it is cleared here.
    dev->frameFIFOlength = 0;
    dev->fifo_size = 0;
    dev->server_buffer_fifo = nullptr;
    dev->fifo_pos = 0;
    dev->sequence = 0;
    dev->snapshot_index = -1;
    dev->snapshot_held = 0;
    snprintf(dev->video_fd->name, sizeof dev->video_fd->name, "%s", path);
    dev->video_fd->fd = ozl_dev_open(path, O_RDWR);
    if (dev->video_fd->fd < 1) {
        V4L2_LOG(1, "error, could not open device '%s'\n", path);
        release_fd(dev, false);
        return -1;
    }
    if (sup_mutex_init(&dev->video_fd->mutex, 0) != 0) {
        V4L2_LOG(1, "error, failed to init fd mutex\n");
        release_fd(dev, false);
        return -1;
    }
    if (HAL_v4l2_utils_set_format(dev) != 0) {
        release_fd(dev, true);
        return -1;
    }
    // Counts this device as the first holder; close_device closes the descriptor once the count is
    // back at 0.
    dev->video_fd->refcount = 1;
    return 0;
}

int HAL_v4l2_utils_set_format(HAL_v4l2_utils_device_t *dev)
{
    struct v4l2_format format = {};
    format.type = dev->type;
    format.fmt.pix.width = dev->width;
    format.fmt.pix.height = dev->height;
    format.fmt.pix.pixelformat = dev->pixelformat;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.colorspace = dev->colorspace;
    format.fmt.pix.priv = dev->flags;
    if (ozl_dev_ioctl(fd_of(dev), VIDIOC_S_FMT, &format) < 0) {
        V4L2_LOG(1, "VIDIOC_S_FMT: %s\n", strerror(errno));
        return -1;
    }
    if (dev->fps == 0)
        return 0;
    // The current parameters are read first so that only the frame time changes: fps 30 becomes
    // 1/30 second.
    struct v4l2_streamparm parm = {};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ozl_dev_ioctl(fd_of(dev), VIDIOC_G_PARM, &parm) < 0) {
        V4L2_LOG(1, "VIDIOC_G_PARM: %s\n", strerror(errno));
        return -1;
    }
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = dev->fps;
    if (ozl_dev_ioctl(fd_of(dev), VIDIOC_S_PARM, &parm) < 0) {
        V4L2_LOG(1, "VIDIOC_S_PARM: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

// Fills one record per buffer and queues unlocked capture buffers. A failure midway leaves the
// work so far in place; cleanup_buffer skips records whose data is still null.
int HAL_v4l2_utils_config_buffers(HAL_v4l2_utils_device_t *dev, uint32_t count, void **user_buffers)
{
    if (dev == nullptr) {
        V4L2_LOG(1, "error, device is NULL\n");
        return -1;
    }
    if (count == 0) {
        V4L2_LOG(1, "error, number of buffers must be > 0\n");
        return -1;
    }
    if (dev->memory == V4L2_MEMORY_USERPTR && user_buffers == nullptr) {
        V4L2_LOG(1, "error, buffers list cannot be null in USERPTR mode\n");
        return -1;
    }
    dev->nb_queued = 0;
    struct v4l2_requestbuffers request = {};
    request.count = count;
    request.type = dev->type;
    request.memory = dev->memory;
    request.capabilities = dev->flags; /* the first reserved word of the board's kernel */
    if (ozl_dev_ioctl(fd_of(dev), VIDIOC_REQBUFS, &request) < 0) {
        V4L2_LOG(1, "error, failed to request buffer '%s'\n", strerror(errno));
        return -1;
    }
    if (request.count != count)
        V4L2_LOG(2, "warning, get %d buffers instead of %d\n", request.count, count);
    // V4L2 may grant another number than asked, so the loops and index checks go by its answer. At
    // least one record is allocated, so that null means a failed calloc.
    dev->nb_buffers = request.count;
    dev->buffers = static_cast<HAL_v4l2_utils_buffer_t *>(
        calloc(dev->nb_buffers == 0 ? 1 : dev->nb_buffers, sizeof(HAL_v4l2_utils_buffer_t)));
    if (dev->buffers == nullptr) {
        V4L2_LOG(1, "error, failed to malloc buffers\n");
        return -1;
    }
    for (uint32_t i = 0; i < dev->nb_buffers; i++) {
        struct v4l2_buffer query = {};
        query.index = i;
        query.type = dev->type;
        query.memory = dev->memory;
        query.flags = dev->flags;
        if (ozl_dev_ioctl(fd_of(dev), VIDIOC_QUERYBUF, &query) < 0) {
            V4L2_LOG(1, "error, failed to query buffer #%d '%s'\n", i, strerror(errno));
            return -1;
        }
        HAL_v4l2_utils_buffer_t *buffer = &dev->buffers[i];
        // With lock_buffers the user starts as holder, and its first queue_buffer call takes the
        // count to 0 and hands the buffer to the driver.
        buffer->refcount = dev->lock_buffers ? 1 : 0;
        buffer->queued = 0;
        if (dev->memory == V4L2_MEMORY_MMAP) {
            void *map = ozl_dev_mmap(nullptr, query.length, PROT_READ | PROT_WRITE, MAP_SHARED,
                                     fd_of(dev), query.m.offset);
            if (map == MAP_FAILED) {
                V4L2_LOG(1, "%s\n", strerror(errno));
                return -1;
            }
            buffer->data = map;
        } else if (dev->memory == V4L2_MEMORY_USERPTR) {
            buffer->data = user_buffers[i];
        } else {
            V4L2_LOG(1, "cannot handle %d V4L2 memory type\n", dev->memory);
            return -1;
        }
        dev->image_size = query.length;
        dev->bytesused = query.bytesused;
    }
    // The rounded size is given to the driver as the buffer length, so each user buffer must have
    // that much room.
    if (dev->memory == V4L2_MEMORY_USERPTR)
        dev->image_size = page_round(dev->image_size);
    // Locked buffers are queued later by the user; unlocked output buffers stay free for
    // find_free_buffer to hand out.
    if (dev->lock_buffers || dev->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return 0;
    for (uint32_t i = 0; i < dev->nb_buffers; i++) {
        struct v4l2_buffer buf = {};
        buf.index = i;
        buf.type = dev->type;
        buf.memory = dev->memory;
        buf.flags = dev->flags;
        if (dev->memory == V4L2_MEMORY_USERPTR)
            buf.m.userptr = reinterpret_cast<unsigned long>(dev->buffers[i].data);
        buf.length = dev->image_size;
        if (ozl_dev_ioctl(fd_of(dev), VIDIOC_QBUF, &buf) < 0) {
            V4L2_LOG(1, "error, failed to queue buffer #%d '%s'\n", i, strerror(errno));
            return -1;
        }
        dev->buffers[i].queued = 1;
        dev->nb_queued++;
    }
    return 0;
}

int start_capture(HAL_v4l2_utils_device_t *dev)
{
    int type = static_cast<int>(dev->type);
    if (ozl_dev_ioctl(fd_of(dev), VIDIOC_STREAMON, &type) < 0) {
        V4L2_LOG(1, "%s\n", strerror(errno));
        return -1;
    }
    return 0;
}

int stop_capture(HAL_v4l2_utils_device_t *dev)
{
    if (fd_of(dev) <= 0) {
        V4L2_LOG(1, "File descriptor not initialized\n");
        return -1;
    }
    int type = static_cast<int>(dev->type);
    if (ozl_dev_ioctl(fd_of(dev), VIDIOC_STREAMOFF, &type) < 0) {
        V4L2_LOG(1, "%s\n", strerror(errno));
        return -1;
    }
    return 0;
}

// Unmapping comes before the request for 0 buffers, since a driver may refuse to free buffers
// still mapped. If an unmap fails, the request is skipped, but the records are freed all the same
// and -1 is returned.
int HAL_v4l2_utils_cleanup_buffer(HAL_v4l2_utils_device_t *dev)
{
    int result = 0;
    bool unmapped = true;
    if (dev->memory == V4L2_MEMORY_MMAP && dev->buffers != nullptr) {
        for (uint32_t i = 0; i < dev->nb_buffers && unmapped; i++) {
            if (dev->buffers[i].data == nullptr)
                continue;
            if (ozl_dev_munmap(dev->buffers[i].data, dev->image_size) != 0) {
                V4L2_LOG(1, "%s\n", strerror(errno));
                unmapped = false;
                result = -1;
            }
        }
    }
    if (unmapped) {
        if (fd_of(dev) > 0) {
            struct v4l2_requestbuffers request = {};
            request.count = 0;
            request.type = dev->type;
            request.memory = dev->memory;
            request.capabilities = dev->flags;
            if (ozl_dev_ioctl(fd_of(dev), VIDIOC_REQBUFS, &request) < 0) {
                V4L2_LOG(1, "%s\n", strerror(errno));
                result = -1;
            }
        } else {
            V4L2_LOG(1, "File descriptor not initialized\n");
        }
    }
    // Only the bookkeeping is freed: in user-pointer mode the frame memory stays with the caller.
    dev->nb_buffers = 0;
    free(dev->buffers);
    dev->buffers = nullptr;
    free(dev->clients);
    dev->clients = nullptr;
    return result;
}

// Drops one holder of the descriptor; while others remain it returns 0 and leaves it open. If the
// final close fails, the record and its mutex are kept.
int HAL_v4l2_utils_close_device(HAL_v4l2_utils_device_t *dev)
{
    if (dev == nullptr) {
        V4L2_LOG(1, "error, device is NULL\n");
        return -1;
    }
    if (dev->video_fd == nullptr || dev->video_fd->fd < 1) {
        V4L2_LOG(1, "error, invalid device\n");
        return -1;
    }
    HAL_v4l2_utils_fd_t *video = dev->video_fd;
    sup_mutex_lock(&video->mutex);
    video->refcount--;
    if (video->refcount > 0) {
        sup_mutex_unlock(&video->mutex);
        return 0;
    }
    int ret = ozl_dev_close(video->fd);
    if (ret != 0) {
        V4L2_LOG(1, "error, failed to close '%s' : '%s'\n", video->name, strerror(errno));
        sup_mutex_unlock(&video->mutex);
        return ret;
    }
    // The mutex lies inside the record, so it is unlocked and destroyed before the memory is
    // freed.
    sup_mutex_unlock(&video->mutex);
    sup_mutex_destroy(&video->mutex);
    free(video);
    dev->video_fd = nullptr;
    return 0;
}

// The descriptor record is shared by pointer and its refcount is not raised here. What is not
// copied starts at zero, so the copy has no buffers until config_buffers and does not use a device
// mutex.
void HAL_v4l2_utils_copy_device(HAL_v4l2_utils_device_t *copy, const HAL_v4l2_utils_device_t *dev)
{
    memset(copy, 0, sizeof(*copy));
    copy->type = dev->type;
    copy->memory = dev->memory;
    copy->width = dev->width;
    copy->height = dev->height;
    copy->pixelformat = dev->pixelformat;
    copy->colorspace = dev->colorspace;
    copy->fps = dev->fps;
    copy->lock_buffers = dev->lock_buffers;
    copy->video_fd = dev->video_fd;
    copy->flags = dev->flags;
    copy->snapshot_flags = dev->snapshot_flags;
    copy->snapshot_index = -1;
}

// A buffer is free when neither the driver nor a holder has it. Gives -1 when none is, or before
// the buffers are configured.
int HAL_v4l2_utils_find_free_buffer(HAL_v4l2_utils_device_t *dev)
{
    for (uint32_t i = 0; dev->buffers != nullptr && i < dev->nb_buffers; i++)
        if (dev->buffers[i].refcount == 0 && !dev->buffers[i].queued)
            return static_cast<int>(i);
    return -1;
}

// Returns a buffer with its refcount raised, or -1. The device mutex is taken only after the wait,
// so in delegate mode clients can return buffers meanwhile.
int HAL_v4l2_utils_dequeue_buffer(HAL_v4l2_utils_device_t *dev, int32_t *index)
{
    *index = -1;
    const HAL_v4l2_utils_timestamp_t no_time = {0, 0};
    // In direct output use a free buffer is handed out at once, with zero size and time; only when
    // there is none does the code wait for the driver to finish one.
    if (dev->type == V4L2_BUF_TYPE_VIDEO_OUTPUT && !dev->delegate) {
        int free_index = HAL_v4l2_utils_find_free_buffer(dev);
        if (free_index >= 0) {
            complete_dequeue(dev, free_index, 0, no_time, 0);
            *index = free_index;
            return 0;
        }
    }
    // With nothing queued the driver has no buffer to give, so polling is pointless. The delay
    // keeps a caller that retries from spinning. The count is read without the mutex, hence
    // atomically.
    if (__atomic_load_n(&dev->nb_queued, __ATOMIC_ACQUIRE) == 0) {
        sup_thread_delay(10);
        return -1;
    }
    struct pollfd ready = {
        fd_of(dev), static_cast<short>(dev->type == V4L2_BUF_TYPE_VIDEO_CAPTURE ? POLLIN : POLLOUT),
        0};
    // Bounds the wait: the descriptor is opened without O_NONBLOCK, so VIDIOC_DQBUF alone could
    // block without end.
    int ret = ozl_dev_poll(&ready, 1, HAL_V4L2_UTILS_FRAME_WAIT_MS);
    if (ret < 0) {
        V4L2_LOG(3, "no frame available\n");
        return -1;
    }
    if (ret == 0) {
        V4L2_LOG(1, "V4L select timeout ('%s')\n", name_of(dev));
        return -1;
    }
    struct v4l2_buffer buf = {};
    buf.type = dev->type;
    buf.memory = dev->memory;
    buf.flags = dev->flags;
    if (ozl_dev_ioctl(fd_of(dev), VIDIOC_DQBUF, &buf) < 0) {
        V4L2_LOG(1, "%s\n", strerror(errno));
        return -1;
    }
    if (buf.index >= dev->nb_buffers) {
        V4L2_LOG(1, "error, invalid index (%d >= %d)\n", buf.index, dev->nb_buffers);
        return -1;
    }
    lock_shared(dev);
    __atomic_fetch_sub(&dev->nb_queued, 1, __ATOMIC_ACQ_REL);
    HAL_v4l2_utils_timestamp_t stamp = {static_cast<uint32_t>(buf.timestamp.tv_sec),
                                        static_cast<uint32_t>(buf.timestamp.tv_usec)};
    complete_dequeue(dev, static_cast<int32_t>(buf.index), buf.bytesused, stamp, buf.flags);
    unlock_shared(dev);
    *index = static_cast<int32_t>(buf.index);
    return 0;
}

// Drops one holder and queues the buffer when none is left. With a FIFO entry and one client,
// refcount is 2: the first call leaves 1 and returns 0, the second reaches the driver. No lock is
// taken here, so in delegate mode the caller must hold the device mutex.
int HAL_v4l2_utils_queue_buffer(HAL_v4l2_utils_device_t *dev, int32_t index)
{
    if (dev == nullptr || dev->buffers == nullptr) {
        V4L2_LOG(1, "error, device is null\n");
        return -1;
    }
    if (index < 0 || static_cast<uint32_t>(index) >= dev->nb_buffers) {
        V4L2_LOG(1, "error, invalid index (%d >= %d)\n", index, dev->nb_buffers);
        return -1;
    }
    HAL_v4l2_utils_buffer_t *buffer = &dev->buffers[index];
    // Turns away a second release, which would wrap the unsigned refcount below 0 or queue the
    // buffer twice.
    if (buffer->refcount == 0 || buffer->queued) {
        V4L2_LOG(1, "error, buffer %d has probably been released earlier\n", index);
        return -1;
    }
    if (--buffer->refcount > 0)
        return 0;
    struct v4l2_buffer buf = {};
    buf.index = static_cast<uint32_t>(index);
    buf.type = dev->type;
    buf.memory = dev->memory;
    buf.flags = dev->flags;
    if (dev->memory == V4L2_MEMORY_USERPTR)
        buf.m.userptr = reinterpret_cast<unsigned long>(buffer->data);
    buf.length = dev->image_size;
    // For output the application states how many bytes are valid; for capture the driver does.
    if (dev->type == V4L2_BUF_TYPE_VIDEO_OUTPUT)
        buf.bytesused = dev->image_size;
    if (ozl_dev_ioctl(fd_of(dev), VIDIOC_QBUF, &buf) < 0) {
        V4L2_LOG(1, "%s\n", strerror(errno));
        return -1;
    }
    buffer->queued = 1;
    __atomic_fetch_add(&dev->nb_queued, 1, __ATOMIC_ACQ_REL);
    return 0;
}

// snapshot_flags picks the snapshot stream on the shared descriptor. There is no poll, so the call
// can block until a snapshot is ready. The video buffers' refcounts and nb_queued stay untouched.
int HAL_v4l2_utils_dequeue_snapshot_buffer(HAL_v4l2_utils_device_t *dev, int32_t *index)
{
    *index = -1;
    struct v4l2_buffer buf = {};
    buf.type = dev->type;
    buf.memory = dev->memory;
    buf.flags = dev->snapshot_flags;
    if (ozl_dev_ioctl(fd_of(dev), VIDIOC_DQBUF, &buf) < 0) {
        V4L2_LOG(1, "%s:%d : %s\n", __func__, __LINE__, strerror(errno));
        return -1;
    }
    // The index becomes a bit of a 32-bit word, and a shift by 32 or more would be undefined.
    if (buf.index >= snapshot_slots) {
        V4L2_LOG(1, "error, invalid index (%d >= %d)\n", buf.index, snapshot_slots);
        return -1;
    }
    V4L2_NOTICE("Get a snapshot: index=%d size=%d", buf.index, buf.bytesused);
    lock_shared(dev);
    dev->snapshot_index = static_cast<int32_t>(buf.index);
    dev->snapshot_size = buf.bytesused;
    // Index 3 sets 0x8; queue_snapshot_buffer accepts only an index whose bit is set.
    dev->snapshot_held |= 1u << buf.index;
    dev->snapshot_buffer_flags = buf.flags;
    unlock_shared(dev);
    *index = static_cast<int32_t>(buf.index);
    return 0;
}

// Takes no lock, unlike the dequeue, so in delegate mode the caller must hold the device mutex
// while snapshot_held changes.
int HAL_v4l2_utils_queue_snapshot_buffer(HAL_v4l2_utils_device_t *dev, int32_t index)
{
    if (dev == nullptr) {
        V4L2_LOG(1, "%s:%d error, device is null\n", __func__, __LINE__);
        return -1;
    }
    if (index < 0 || static_cast<uint32_t>(index) >= snapshot_slots ||
        !(dev->snapshot_held & (1u << index))) {
        V4L2_LOG(1, "error, snapshot buffer %d has probably been released earlier\n", index);
        return -1;
    }
    struct v4l2_buffer buf = {};
    buf.index = static_cast<uint32_t>(index);
    buf.type = dev->type;
    buf.memory = dev->memory;
    buf.flags = dev->snapshot_flags;
    if (ozl_dev_ioctl(fd_of(dev), VIDIOC_QBUF, &buf) < 0) {
        V4L2_LOG(1, "%s:%d : %s\n", __func__, __LINE__, strerror(errno));
        return -1;
    }
    // Cleared only after the driver took the buffer, so a failed call can be repeated.
    dev->snapshot_held &= ~(1u << index);
    return 0;
}

} // extern "C"
