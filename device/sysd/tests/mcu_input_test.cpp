/*
 * Checks how button and USB power are read from the microcontroller's input device. A table of
 * device operations stands in for the driver: its read hands out queued events one at a time, and
 * its ioctl answers with a key bitmap. Each test fills the queue or sets the key state, then reads
 * through the real mcu_ functions.
 */
#include "mcu_input.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <string.h>

#include <deque>

#include "board_tree.h"
#include "ozl/ozl_dev.h"

namespace
{

// Copied byte for byte into the reader's buffer, so field order and widths are the wire format: 4
// + 4 + 2 + 2 + 4 = 16 bytes.
struct Event {
    uint32_t seconds, microseconds;
    uint16_t type, code;
    int32_t value;
};

// The microcontroller's input device: queued events, then EAGAIN; a key bitmap.
struct McuDevice {
    std::deque<Event> events;
    bool vbus_key_down = false;
};

const ozl_dev_ops mcu_ops = {[](void *, const char *, int, void **) { return 0; },
                             nullptr,
                             [](void *ctx, void *, void *buf, size_t len) -> ssize_t {
                                 auto *dev = static_cast<McuDevice *>(ctx);
                                 if (dev->events.empty())
                                     return -EAGAIN;
                                 memcpy(buf, &dev->events.front(),
                                        len < sizeof(Event) ? len : sizeof(Event));
                                 dev->events.pop_front();
                                 return sizeof(Event);
                             },
                             nullptr,
                             [](void *ctx, void *, unsigned long request, void *arg) {
                                 // EVIOCGKEY encodes the buffer length in the request number, so a
                                 // reader asking for any size but 96 bytes gets ENOTTY.
                                 if (request != EVIOCGKEY(96))
                                     return -ENOTTY;
                                 auto *keys = static_cast<uint8_t *>(arg);
                                 memset(keys, 0, 96);
                                 // Key k is bit k % 8 of byte k / 8; key 30, for example, would be
                                 // bit 6 of byte 3.
                                 if (static_cast<McuDevice *>(ctx)->vbus_key_down)
                                     keys[MCU_KEY_VBUS / 8] |= 1 << (MCU_KEY_VBUS % 8);
                                 return 0;
                             },
                             nullptr,
                             nullptr,
                             nullptr};

class McuInput : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(ozl_dev_register(MCU_INPUT_DEVICE, &mcu_ops, &device_), 0); }
    void TearDown() override { ozl_dev_unregister(MCU_INPUT_DEVICE); }
    int read_vbus()
    {
        int fd = mcu_open(nullptr);
        EXPECT_GE(fd, 0);
        int value = mcu_read_vbus(fd);
        ozl_dev_close(fd);
        return value;
    }
    testing_board::BoardTree tree_;
    McuDevice device_;
};

TEST_F(McuInput, UsbPowerIsTheLastEventElseTheKeyState)
{
    device_.events = {{0, 0, EV_KEY, MCU_KEY_VBUS, 1},
                      {0, 0, EV_KEY, MCU_KEY_POWER, 1},
                      {0, 0, EV_KEY, MCU_KEY_VBUS, 0}};
    EXPECT_EQ(read_vbus(), 0);
    // The first read drained the queue, which outlives the closed descriptor, so from here the
    // answer can only come from the bitmap.
    device_.vbus_key_down = true;
    EXPECT_EQ(read_vbus(), 1) << "no pending event: the key bitmap";
    device_.vbus_key_down = false;
    EXPECT_EQ(read_vbus(), 0);
}

TEST_F(McuInput, ButtonKeepsOnlyThePowerKey)
{
    device_.events = {{0, 0, EV_KEY, MCU_KEY_VBUS, 1}, {0, 0, EV_KEY, MCU_KEY_POWER, 1}};
    int fd = mcu_open(nullptr);
    // Each call takes one event: the VBUS event is used up and reported as -1, and the next call
    // finds the power key.
    EXPECT_EQ(mcu_read_key(fd, MCU_KEY_POWER), -1);
    EXPECT_EQ(mcu_read_key(fd, MCU_KEY_POWER), 1);
    ozl_dev_close(fd);
}

} // namespace
