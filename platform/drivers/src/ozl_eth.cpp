/*
 * Moves Ethernet frames through a TAP interface, with header and payload in separate buffers.
 * Opening takes a clone device, names the interface, then sets its hardware address; reads and
 * writes use the descriptor stored by that step. Failed opens, reads and writes return negative
 * errno values, and byte counts exclude the header.
 */
#include "ozl/ozl_eth.h"

#include "ozl/ozl_dev.h"
#include "ozl/ozl_log.h"
#include "tap.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

extern "C" int ozl_eth_open(int *fd, const char *name, const uint8_t *hwaddr)
{
    const char *path = "/dev/net/tun";
    // The descriptor stays in tap until every step has succeeded, so a failed open leaves *fd
    // unchanged.
    int tap = ozl_dev_open(path, O_RDWR);
    if (tap < 0) {
        path = "/dev/tun";
        tap = ozl_dev_open(path, O_RDWR);
        if (tap < 0)
            return -ENODEV;
    }
    OZL_LOG(POS, 3, "bnep device is %s\n", path);
    if (tap_name(tap, name) != 0) {
        ozl_dev_close(tap);
        return -ENODEV;
    }
    if (tap_set_hwaddr(tap, name, hwaddr) != 0) {
        tap_log_hwaddr_failure("MAC address = ", hwaddr);
        ozl_dev_close(tap);
        return -ENODEV;
    }
    *fd = tap;
    return 0;
}

extern "C" int ozl_eth_close(int *fd)
{
    return ozl_dev_close(*fd);
}

// The seam has no vector calls; the TAP descriptor takes one frame per system call.
extern "C" int ozl_eth_read(int *fd, void *header, void *payload, size_t size)
{
    struct iovec iov[2] = {{header, OZL_ETH_HEADER_SIZE}, {payload, size}};
    ssize_t n;
    do {
        n = readv(*fd, iov, 2);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -errno;
    // A frame shorter than its header is an error, so a result of 0 means a header without
    // payload.
    if (n < OZL_ETH_HEADER_SIZE)
        return -EIO;
    return static_cast<int>(n - OZL_ETH_HEADER_SIZE);
}

extern "C" int ozl_eth_write(int *fd, const void *header, const void *payload, size_t length)
{
    struct iovec iov[2] = {{const_cast<void *>(header), OZL_ETH_HEADER_SIZE},
                           {const_cast<void *>(payload), length}};
    ssize_t n;
    do {
        n = writev(*fd, iov, 2);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -errno;
    return static_cast<int>(n - OZL_ETH_HEADER_SIZE);
}
