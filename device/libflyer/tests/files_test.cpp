/*
 * Checks the line, key and folder helpers against files in a temporary board tree, and the I2C
 * helpers against a fake bus. The fake is registered under a device path, so the library's open,
 * write and ioctl calls on that path land in FakeBus, which keeps what it was sent for the test to
 * inspect.
 */
#include "flyer/files.h"

#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <set>
#include <string>

#include "board_tree.h"
#include "flyer/i2c_dev.h"
#include "ozl/ozl_dev.h"

namespace
{

TEST(Files, LinesAndKeys)
{
    testing_board::BoardTree tree;
    EXPECT_EQ(drone_write_line("/data/state", "first\nsecond"), 0);
    EXPECT_EQ(tree.read("/data/state"), "first\nsecond");
    char line[16];
    EXPECT_EQ(drone_read_line("/data/state", line, sizeof(line)), 0);
    EXPECT_STREQ(line, "first");
    // A buffer of 4 holds three characters and the terminating zero, so "first" is cut to "fir"
    // and the call still succeeds.
    EXPECT_EQ(drone_read_line("/data/state", line, 4), 0);
    EXPECT_STREQ(line, "fir");
    EXPECT_EQ(drone_read_line("/data/none", line, sizeof(line)), -1);
    EXPECT_EQ(drone_write_line("/nowhere/x", "a"), -1);

    tree.write("/etc/build.prop", "ro.a=1\nxro.version=9.9\nro.version=1.2.3\n");
    char value[32];
    EXPECT_EQ(drone_grep_key("/etc/build.prop", "ro.version", value, sizeof(value)), 0);
    EXPECT_STREQ(value, "9.9"); // the first line where the key is followed by "="
    EXPECT_EQ(drone_grep_key("/etc/build.prop", "ro.b", value, sizeof(value)), -1);
    EXPECT_EQ(drone_grep_key("/etc/none", "ro.a", value, sizeof(value)), -1);
}

TEST(Files, ScanListsEveryEntry)
{
    testing_board::BoardTree tree;
    tree.write("/update/a.kfw", "");
    tree.write("/update/b.kfw", "");
    std::set<std::string> names;
    // The "." and ".." entries are passed on too, so a callback that wants only real files has to
    // skip them itself.
    EXPECT_EQ(drone_scan_dir(
                  "/update",
                  [](const char *path, const char *name, void *u) {
                      EXPECT_STREQ(path, "/update");
                      static_cast<std::set<std::string> *>(u)->insert(name);
                  },
                  &names),
              0);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.kfw", "b.kfw"}));
    EXPECT_EQ(drone_scan_dir(
                  "/none", [](const char *, const char *, void *) {}, nullptr),
              -1);
}

// A bus with one slave: records the selected address, answers a register read.
struct FakeBus {
    unsigned long slave = 0;
    uint8_t written[2] = {};
    // The operations are static to fit the C function table; the FakeBus itself comes back as ctx,
    // given at registration.
    static int open(void *, const char *, int, void **) { return 0; }
    static void close(void *, void *) {}
    static ssize_t write(void *ctx, void *, const void *buf, size_t len)
    {
        // A register write is two bytes, the register number and then its value; anything longer
        // is cut to fit the array.
        memcpy(static_cast<FakeBus *>(ctx)->written, buf, len < 2 ? len : 2);
        return static_cast<ssize_t>(len);
    }
    static int ioctl(void *ctx, void *, unsigned long request, void *arg)
    {
        auto *bus = static_cast<FakeBus *>(ctx);
        if (request == I2C_SLAVE) {
            // I2C_SLAVE carries the address in the argument's value, not behind a pointer.
            bus->slave = reinterpret_cast<unsigned long>(arg);
            return 0;
        }
        if (request != I2C_RDWR)
            return -ENOTTY;
        auto *transfer = static_cast<i2c_rdwr_ioctl_data *>(arg);
        // A register read is one combined transfer: the first message sends the register number
        // and the second receives the byte. Only register 0x75 at address 0x68 is answered.
        if (transfer->nmsgs != 2 || transfer->msgs[0].addr != 0x68 ||
            transfer->msgs[0].buf[0] != 0x75)
            return -EIO;
        transfer->msgs[1].buf[0] = 0x68;
        // I2C_RDWR reports the number of messages completed.
        return 2;
    }
};

TEST(I2c, RegistersThroughTheDeviceSeam)
{
    testing_board::BoardTree tree;
    FakeBus bus;
    ozl_dev_ops ops{};
    ops.open = FakeBus::open;
    ops.close = FakeBus::close;
    ops.write = FakeBus::write;
    ops.ioctl = FakeBus::ioctl;
    ASSERT_EQ(ozl_dev_register("/dev/i2c-0", &ops, &bus), 0);
    // With no path given, the open reaches the fake at /dev/i2c-0, as the recorded slave address
    // shows.
    int fd = drone_i2c_open(nullptr, 0x68);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(bus.slave, 0x68u);
    EXPECT_EQ(drone_i2c_read_reg(fd, 0x68, 0x75), 0x68);
    EXPECT_EQ(drone_i2c_read_reg(fd, 0x68, 0x10), -1);
    EXPECT_EQ(drone_i2c_write_reg(fd, 0x6b, 0x80), 0);
    EXPECT_EQ(bus.written[0], 0x6b);
    EXPECT_EQ(bus.written[1], 0x80);
    EXPECT_EQ(drone_i2c_close(fd), fd);
    // The fake bus is a local variable, so its registration must be gone before the test returns.
    ozl_dev_unregister("/dev/i2c-0");
    EXPECT_EQ(drone_i2c_open("/dev/i2c-9", 0x68), -1);
}

} // namespace
