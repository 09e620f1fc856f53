/*
 * One thread opens a TAP device, publishes its descriptor in drv.fd and polls it; each frame it
 * reads goes to deliver, which calls the callback three times under drv.lock. Setting a non-null
 * callback starts that thread or swaps the callback, while null doubles as the thread's stop
 * signal. Frames towards Linux bypass both the thread and the lock and go straight to the
 * published descriptor, so they get through only between the thread's setup and its exit.
 */
#include "ozl/ozl_bnep.h"

#include "ozl/ozl_assert.h"
#include "ozl/ozl_dev.h"
#include "ozl/ozl_log.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"
#include "tap.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{

constexpr size_t kFrameBufferSize = 1600;
constexpr size_t kHeaderSize = 14;
// Bounds how long an idle thread takes to notice a null callback, since the loop tests it only
// between polls.
constexpr int kPollMs = 1000;
constexpr int32_t kDefaultPriority = 5;
constexpr char kInterface[] = "bnep";

struct {
    bool running;
    std::atomic<ozl_bnep_sender> sender;
    sup_mutex lock; // guards calls and changes of the callback
    sup_thread_handle handle;
    sup_thread thread;
    std::atomic<int> fd{-1};
    uint8_t *buffer;
} drv;

int open_tap()
{
    for (const char *path : {"/dev/net/tun", "/dev/tun"}) {
        int fd = ozl_dev_open(path, O_RDWR);
        if (fd < 0)
            continue;
        // A node that opens but refuses the interface name is closed again and the next path is
        // tried.
        if (tap_name(fd, kInterface) == 0) {
            OZL_LOG(POS, 3, "bnep device is %s\n", path);
            return fd;
        }
        ozl_dev_close(fd);
    }
    return -1;
}

void deliver(const uint8_t *frame, size_t length)
{
    // A cheap test without the lock; the load below decides, because the callback can be cleared
    // while this thread waits for the lock.
    if (drv.sender.load() == nullptr)
        return;
    sup_mutex_lock(&drv.lock);
    if (ozl_bnep_sender sender = drv.sender.load()) {
        // The type field is big-endian: bytes 0x08 and 0x00 give 0x0800.
        const uint16_t protocol = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
        sender(0, protocol, nullptr, 0, OZL_BNEP_FRAME_START);
        // A 60-byte frame hands over 46 bytes, a bare 14-byte header a payload of length 0.
        sender(0, 0, frame + kHeaderSize, static_cast<uint16_t>(length - kHeaderSize),
               OZL_BNEP_FRAME_PAYLOAD);
        sender(0, 0, nullptr, 0, OZL_BNEP_FRAME_END);
    }
    sup_mutex_unlock(&drv.lock);
}

void bnep_sender(void *arg)
{
    const auto *bdaddr = static_cast<const uint8_t *>(arg);
    int fd = open_tap();
    if (fd < 0) {
        OZL_LOG(POS, 1, "TAP: failed to open TUN interface\n");
        return;
    }
    const uint8_t hwaddr[6] = {bdaddr[5], bdaddr[4], bdaddr[3], bdaddr[2], bdaddr[1], bdaddr[0]};
    // A failure here is only logged; the interface stays in use.
    if (tap_set_hwaddr(fd, kInterface, hwaddr) != 0)
        tap_log_hwaddr_failure("BT address = ", bdaddr);
    drv.buffer = static_cast<uint8_t *>(malloc(kFrameBufferSize));
    OZL_ASSERT_TEXT(drv.buffer != nullptr, "drv.buffer != ((void *)0)");
    // Published only after naming and buffer setup; from here on ozl_bnep_data_available can
    // write.
    drv.fd = fd;

    while (drv.sender.load() != nullptr) {
        struct pollfd pfd = {fd, POLLIN, 0};
        int n = ozl_dev_poll(&pfd, 1, kPollMs);
        if (n < 0 && errno != EINTR) {
            OZL_LOG(POS, 1, "bnep_sender: select failed\n");
            break;
        }
        // A timeout or an interrupted poll goes back to the loop condition, which tests the
        // callback again.
        if (n <= 0)
            continue;
        ssize_t len = ozl_dev_read(fd, drv.buffer, kFrameBufferSize);
        if (len < 0 && errno == EINTR)
            continue;
        if (len < 0)
            break;
        // Shorter than an Ethernet header: nothing to hand over.
        if (static_cast<size_t>(len) >= kHeaderSize)
            deliver(drv.buffer, static_cast<size_t>(len));
    }
    // Withdrawn before the close, so later writers get -1 instead of using a stale descriptor
    // number.
    drv.fd = -1;
    free(drv.buffer);
    drv.buffer = nullptr;
    ozl_dev_close(fd);
}

} // namespace

extern "C" int ozl_bnep_set_sender_priority(ozl_bnep_sender sender, const uint8_t *bdaddr,
                                            int32_t priority)
{
    if (drv.running) {
        // Waits for a delivery in progress, so one frame's three phases all reach the same
        // callback.
        sup_mutex_lock(&drv.lock);
        drv.sender = sender;
        sup_mutex_unlock(&drv.lock);
        if (sender != nullptr)
            return 0;
        sup_thread_delete(drv.handle);
        // Comes after the thread is deleted, because deliver takes this lock.
        sup_mutex_destroy(&drv.lock);
        drv.running = false;
        drv.fd = -1;
        drv.buffer = nullptr;
        return -1;
    }
    if (sender == nullptr)
        return 0;
    drv.running = true;
    // Must be set before the thread runs, since its loop ends on a null callback.
    drv.sender = sender;
    int ret = sup_mutex_init(&drv.lock, 0);
    if (ret == 0)
        ret = sup_thread_create(&drv.handle, &drv.thread, priority, bnep_sender,
                                const_cast<uint8_t *>(bdaddr), 0, "BNEP sender");
    if (ret != 0) {
        drv.running = false;
        drv.sender = nullptr;
        return ret;
    }
    return sup_thread_resume(drv.handle);
}

extern "C" int ozl_bnep_set_sender(ozl_bnep_sender sender, const uint8_t *bdaddr)
{
    return ozl_bnep_set_sender_priority(sender, bdaddr, kDefaultPriority);
}

extern "C" int ozl_bnep_data_available(uint32_t, uint16_t protocol, const uint8_t *data,
                                       uint16_t length, const uint8_t *dst, const uint8_t *src)
{
    const int fd = drv.fd;
    if (fd < 0)
        return -1;
    uint8_t dst_eth[6], src_eth[6];
    for (int i = 0; i < 6; ++i) {
        // Reverses the byte order: dst[5] goes out first.
        dst_eth[i] = dst[5 - i];
        src_eth[i] = src[5 - i];
    }
    const uint8_t type[2] = {static_cast<uint8_t>(protocol >> 8), static_cast<uint8_t>(protocol)};
    struct iovec iov[4] = {{dst_eth, 6},
                           {src_eth, 6},
                           {const_cast<uint8_t *>(type), 2},
                           {const_cast<uint8_t *>(data), length}};
    // One frame per system call; the seam has no vector write.
    return static_cast<int>(writev(fd, iov, 4));
}
