/*
 * Drives one I2C slave through the adapter's Linux device node, or through hooks that stand in for
 * it. Opening selects the slave on the descriptor, so the plain reads and writes that follow carry
 * no address; a combined transfer puts the stored address in each message. The write hook is the
 * master switch: while it is null the other hooks are ignored. Sending and receiving return a byte
 * count with 0 for failure, while open, close and combined transfers return 0 or an error number.
 */
#include "ozl/ozl_i2c.h"

#include "ozl/ozl_assert.h"
#include "ozl/ozl_dev.h"
#include "ozl/ozl_log.h"
#include "ozl/ozl_log_dyn.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(ozl_i2c_message) == 12, "three 32-bit words on the board");
static_assert(sizeof(ozl_i2c_device) == 24, "six 32-bit words on the board");
#endif

namespace
{

// The slave is selected even when a kernel driver has claimed it.
constexpr unsigned long i2c_select_slave = 0x0706;
// Takes an i2c_rdwr_ioctl_data and runs its messages as one transaction, so a register write and
// the read after it are not separated by a stop.
constexpr unsigned long i2c_combined = 0x0707;

// A device with only read_override set still reads from its descriptor, because this test looks at
// the write hook alone.
bool uses_override(const ozl_i2c_device *device)
{
    return device->write_override != nullptr;
}

// One read or write, repeated while interrupted; the bytes moved, or 0 on failure.
template <typename Io>
int repeat_while_interrupted(Io io, const char *call_text, const char *function)
{
    for (;;) {
        ssize_t n = io();
        if (n >= 0)
            return static_cast<int>(n);
        // Copied before reporting, so the tests below do not depend on what the report does to
        // errno.
        int err = errno;
        // A slave that does not acknowledge is an answer, not a fault of the bus.
        if (err == EREMOTEIO)
            return 0;
        // An interruption is reported too, and then the loop runs the call again.
        OZL_REPORT_IN(POS, function, call_text, err);
        if (err != EINTR)
            return 0;
    }
}

} // namespace

extern "C" int ozl_i2c_open(ozl_i2c_device *device, const char *path, uint32_t address)
{
    OZL_ASSERT((device) != ((void *)0));
    *device = ozl_i2c_device{};
    // Descriptor 0 is valid, so -1 marks a device that is not open, and the failure returns below
    // leave it so. The reset above overwrites hooks stored earlier; install them after opening.
    device->fd = -1;
    const char *name = path != nullptr ? path : "/dev/i2c-0";
    int ret = 0;
    if (std::strcmp(name, "/dev/usb-i2c") == 0) {
        OZL_LOG(POS, 1, "usb-i2c support is not enabled\n");
        ret = ENODEV;
        OZL_WARN(ret == 0);
        return ret;
    }
    int fd = ozl_dev_open(name, O_RDWR);
    if (fd < 0) {
        ret = errno;
        OZL_REPORT(POS, "fd = open(name,02)", ret);
        OZL_WARN(ret == 0);
        return ret;
    }
    if (ozl_dev_ioctl(fd, i2c_select_slave, reinterpret_cast<void *>(uintptr_t{address})) < 0) {
        // Taken before the descriptor is closed, as closing may change errno.
        ret = errno;
        OZL_REPORT(POS, "ret = ioctl(fd,0x0706,address)", ret);
        ozl_dev_close(fd);
        OZL_WARN(ret == 0);
        return ret;
    }
    device->fd = fd;
    device->address = address;
    return 0;
}

extern "C" int ozl_i2c_close(ozl_i2c_device *device)
{
    OZL_ASSERT((device) != ((void *)0));
    if (uses_override(device) && device->close_override != nullptr)
        return device->close_override(device);
    if (ozl_dev_close(device->fd) < 0) {
        int ret = errno;
        OZL_REPORT(POS, "ret = close(device->fd)", ret);
        return ret;
    }
    device->fd = -1;
    return 0;
}

extern "C" int ozl_i2c_tx(ozl_i2c_device *device, const void *tx_data, int count)
{
    OZL_ASSERT((device) != ((void *)0));
    OZL_ASSERT((tx_data) != ((void *)0));
    // No null test is needed on the hook: uses_override has just made it.
    if (uses_override(device))
        return device->write_override(device, tx_data, count);
    return repeat_while_interrupted(
        [&] { return ozl_dev_write(device->fd, tx_data, static_cast<size_t>(count)); },
        "ret = write(device->fd, tx_data, count)", __func__);
}

extern "C" int ozl_i2c_rx(ozl_i2c_device *device, void *rx_data, int count)
{
    OZL_ASSERT((device) != ((void *)0));
    OZL_ASSERT((rx_data) != ((void *)0));
    if (uses_override(device) && device->read_override != nullptr)
        return device->read_override(device, rx_data, count);
    return repeat_while_interrupted(
        [&] { return ozl_dev_read(device->fd, rx_data, static_cast<size_t>(count)); },
        "ret = read(device->fd, rx_data, count)", __func__);
}

extern "C" int ozl_i2c_msg(ozl_i2c_device *device, ozl_i2c_message *msgs, int count)
{
    OZL_ASSERT((device) != ((void *)0));
    OZL_ASSERT((msgs) != ((void *)0));
    // Keeps the fixed array below within bounds, and applies to the hook as well.
    if (count < 0 || count > OZL_I2C_MAX_MESSAGES)
        return EINVAL;
    if (uses_override(device) && device->transfer_override != nullptr)
        return device->transfer_override(device, msgs, count);
    i2c_msg linux_msgs[OZL_I2C_MAX_MESSAGES];
    for (int i = 0; i < count; ++i) {
        linux_msgs[i].addr = static_cast<__u16>(device->address);
        linux_msgs[i].flags = static_cast<__u16>(msgs[i].flags);
        linux_msgs[i].len = static_cast<__u16>(msgs[i].len);
        linux_msgs[i].buf = static_cast<__u8 *>(msgs[i].buf);
    }
    // Only the descriptors of the messages were copied; received bytes land directly in the
    // caller's buffers.
    i2c_rdwr_ioctl_data msg_rdwr{linux_msgs, static_cast<__u32>(count)};
    if (ozl_dev_ioctl(device->fd, i2c_combined, &msg_rdwr) < 0) {
        int ret = errno;
        OZL_REPORT(POS, "ret = ioctl(device->fd, 0x0707, &msg_rdwr)", ret);
        return ret;
    }
    return 0;
}
