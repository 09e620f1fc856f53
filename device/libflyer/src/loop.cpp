/*
 * Attaches a file to a loop block device, starting at a byte offset, and detaches it again.
 * Binding takes three ioctls in order: clear an old binding, set the backing file, then set the
 * offset and name. If the last one fails the binding is cleared again, to avoid leaving the device
 * showing the file from offset zero. Both functions return 0 or -1.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "flyer/storage.h"
#include "flyer_log.h"
#include "ozl/ozl_board.h"
#include "ozl/ozl_dev.h"

namespace
{

// Clears the binding of the open loop device; true when it is unbound (or never was).
bool clear(int loop, const char *device)
{
    // ENXIO is the kernel's answer for a loop device with no file bound, which suits a caller that
    // only wants it free.
    if (ozl_dev_ioctl(loop, LOOP_CLR_FD, 0) == 0 || errno == ENXIO)
        return true;
    FLYER_LOG(FLYER_LOG_ERR, "LOOP_CLR_FD failed on %s: %s", device, strerror(errno));
    return false;
}

int open_loop(const char *device)
{
    int loop = ozl_dev_open(device, O_RDWR | O_CLOEXEC);
    if (loop < 0)
        FLYER_LOG(FLYER_LOG_ERR, "Failed to open loop device %s: %s", device, strerror(errno));
    return loop;
}

} // namespace

extern "C" {

int drone_emmc_image_loop_bind(const char *loop_device, const char *backing_file, uint64_t offset)
{
    int file = open(ozl::board_path(backing_file).c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0) {
        FLYER_LOG(FLYER_LOG_ERR, "Failed to open backing file %s: %s", backing_file,
                  strerror(errno));
        return -1;
    }
    int loop = open_loop(loop_device);
    int ret = -1;
    if (loop >= 0 && clear(loop, loop_device)) {
        if (ozl_dev_ioctl(loop, LOOP_SET_FD, file) != 0) {
            FLYER_LOG(FLYER_LOG_ERR, "LOOP_SET_FD failed on %s: %s", loop_device, strerror(errno));
        } else {
            loop_info64 info{};
            info.lo_offset = offset;
            snprintf(reinterpret_cast<char *>(info.lo_file_name), sizeof(info.lo_file_name), "%s",
                     backing_file);
            if (ozl_dev_ioctl(loop, LOOP_SET_STATUS64, &info) == 0) {
                ret = 0;
            } else {
                FLYER_LOG(FLYER_LOG_ERR, "LOOP_SET_STATUS64 failed on %s: %s", loop_device,
                          strerror(errno));
                clear(loop, loop_device);
            }
        }
    }
    if (loop >= 0)
        ozl_dev_close(loop);
    // The loop driver holds its own reference to the backing file, so closing this descriptor does
    // not end the binding.
    close(file);
    return ret;
}

int drone_emmc_image_loop_unbind(const char *loop_device)
{
    int loop = open_loop(loop_device);
    if (loop < 0)
        return -1;
    // Unlike clear, this counts a device that was not bound as a failure.
    int ret = ozl_dev_ioctl(loop, LOOP_CLR_FD, 0) == 0 ? 0 : -1;
    if (ret != 0)
        FLYER_LOG(FLYER_LOG_ERR, "LOOP_CLR_FD failed on %s: %s", loop_device, strerror(errno));
    ozl_dev_close(loop);
    return ret;
}

} // extern "C"
