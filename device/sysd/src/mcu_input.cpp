/*
 * Reads key events from the power microcontroller's input device. mcu_read_key takes a single
 * event, for a caller that polls, while mcu_read_vbus empties the queue and falls back on the
 * kernel's key state. Both expect the non-blocking descriptor from mcu_open.
 */
#include "mcu_input.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdint.h>
#include <string.h>

#include "context.h"
#include "ozl/ozl_dev.h"

namespace
{

// The board's kernel records: 32-bit time fields.
struct mcu_event {
    uint32_t seconds;
    uint32_t microseconds;
    uint16_t type;
    uint16_t code;
    int32_t value;
};
// 4 + 4 + 2 + 2 + 4 bytes. The system's own input_event is larger where its time fields are
// 64-bit, hence the local record.
static_assert(sizeof(mcu_event) == 16, "input events are 16 bytes on the board");

// 768 bits, enough for the kernel's key codes 0 to 767.
constexpr unsigned KEY_BITMAP_BYTES = 96;

} // namespace

int mcu_open(const char *what)
{
    int fd = ozl_dev_open(MCU_INPUT_DEVICE, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        MLOG(LOG_ERR, what != nullptr ? what : "Failed to open %s: %s", MCU_INPUT_DEVICE,
             strerror(errno));
    return fd;
}

int mcu_read_key(int fd, int code)
{
    mcu_event event;
    if (ozl_dev_read(fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) {
        MLOG(LOG_ERR, "Failed to read event from input device: %s", strerror(errno));
        return -1;
    }
    if (event.type != EV_KEY || event.code != code)
        return -1;
    return event.value;
}

int mcu_read_vbus(int fd)
{
    int result = -1;
    for (;;) {
        mcu_event event;
        ssize_t n = ozl_dev_read(fd, &event, sizeof event);
        // An empty queue ends the loop here with EAGAIN, real errors with another errno; the test
        // after the loop separates them.
        if (n < 0)
            break;
        if (n != static_cast<ssize_t>(sizeof event)) {
            MLOG(LOG_ERR, "VBUS: short read from MCU.");
            return -1;
        }
        if (event.type == EV_KEY && event.code == MCU_KEY_VBUS) {
            result = event.value;
            MLOG(LOG_DEBUG, "VBUS event with value %i", result);
        }
    }
    if (errno != EAGAIN) {
        MLOG(LOG_ERR, "VBUS: read error from MCU: %s", strerror(errno));
        return -1;
    }
    if (result >= 0)
        return result;
    // No USB power event was pending, so the present state is asked for.
    uint8_t keys[KEY_BITMAP_BYTES] = {};
    if (ozl_dev_ioctl(fd, EVIOCGKEY(sizeof keys), keys) < 0) {
        MLOG(LOG_ERR, "EVIOCGKEY ioctl failed: %s", strerror(errno));
        return -1;
    }
    // One bit per key: code 157 is bit 5 of byte 19.
    result = (keys[MCU_KEY_VBUS / 8] >> (MCU_KEY_VBUS % 8)) & 1;
    MLOG(LOG_DEBUG, "Read VBUS value: %i", result);
    return result;
}
