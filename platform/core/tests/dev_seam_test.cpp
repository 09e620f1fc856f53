/*
 * Tests the layer that lets a simulated device answer at a device path. The fixture registers
 * FakeRegs with its table of handlers, and the cases then use the ozl_dev calls as a program would
 * use the system calls. A handler reports failure as a negative errno value, which the caller sees
 * as -1, or MAP_FAILED, with errno set. Paths and descriptors that are not simulated still reach
 * the kernel.
 */
#include "ozl/ozl_dev.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// A register device in the style of the board's character devices: an ioctl reads or writes a
// register, read() delivers pending event bytes, mmap exposes a buffer.
constexpr unsigned long REG_GET = _IOWR('z', 1, int[2]);
// Both requests carry {register index, value}. This one only passes the pair in, while REG_GET is
// declared _IOWR because the value comes back in the second int.
constexpr unsigned long REG_SET = _IOW('z', 2, int[2]);

// State of the simulated device, handed to each handler as ctx. The handlers are static because
// the table holds plain function pointers. The lock covers events, which another thread may push;
// the registers and the counters are used without it.
struct FakeRegs {
    int regs[4] = {0, 0, 0, 0};
    int opens = 0;
    int closes = 0;
    std::mutex lock;
    std::vector<char> events;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(4096, 0x5a);

    static FakeRegs &of(void *ctx) { return *static_cast<FakeRegs *>(ctx); }

    static int open(void *ctx, const char *, int, void **file)
    {
        of(ctx).opens++;
        *file = ctx;
        return 0;
    }
    static void close(void *ctx, void *) { of(ctx).closes++; }
    // The index is checked before the request, so {9, 0} gives -EINVAL whatever the request is,
    // and the array is not touched outside its four entries.
    static int ioctl(void *ctx, void *, unsigned long req, void *arg)
    {
        int *io = static_cast<int *>(arg);
        if (io[0] < 0 || io[0] >= 4)
            return -EINVAL;
        if (req == REG_GET)
            io[1] = of(ctx).regs[io[0]];
        else if (req == REG_SET)
            of(ctx).regs[io[0]] = io[1];
        else
            return -ENOTTY;
        return 0;
    }
    // Takes at most len bytes from the front and removes them, so a later read continues where
    // this one stopped. With nothing pending it returns -EAGAIN at once and does not wait.
    static ssize_t read(void *ctx, void *, void *buf, size_t len)
    {
        FakeRegs &f = of(ctx);
        std::lock_guard<std::mutex> g(f.lock);
        if (f.events.empty())
            return -EAGAIN;
        size_t n = std::min(len, f.events.size());
        std::copy_n(f.events.begin(), n, static_cast<char *>(buf));
        f.events.erase(f.events.begin(), f.events.begin() + static_cast<long>(n));
        return static_cast<ssize_t>(n);
    }
    // Reports the present state and returns; the sleeping is left to ozl_dev_poll. POLLIN is given
    // only when the caller asked for it and an event is pending.
    static short poll(void *ctx, void *, short events)
    {
        FakeRegs &f = of(ctx);
        std::lock_guard<std::mutex> g(f.lock);
        return f.events.empty() ? 0 : static_cast<short>(events & POLLIN);
    }
    // Hands out the device's own buffer, so the mapping is valid only as long as the FakeRegs
    // lives. The error goes through err because the return value is a pointer.
    static void *mmap(void *ctx, void *, size_t len, int, int, off_t off, int *err)
    {
        FakeRegs &f = of(ctx);
        if (off != 0 || len > f.buffer.size()) {
            *err = -EINVAL;
            return nullptr;
        }
        return f.buffer.data();
    }
    // The event is stored before the wake-up, so a woken poll finds it. The lock is released first
    // because poll() and read() take the same one.
    void push(char c)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            events.push_back(c);
        }
        ozl_dev_wake("/dev/fake_regs");
    }
};

// The fourth entry, for writing, is null: a write to the device then fails with ENOSYS.
const ozl_dev_ops fake_ops = {FakeRegs::open,  FakeRegs::close, FakeRegs::read, nullptr,
                              FakeRegs::ioctl, FakeRegs::poll,  FakeRegs::mmap, nullptr};

class DeviceSeam : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(ozl_dev_register("/dev/fake_regs", &fake_ops, &dev), 0); }
    // Unregistering comes before dev is destroyed with the fixture, so the path never leads to a
    // dead object.
    void TearDown() override { ozl_dev_unregister("/dev/fake_regs"); }
    FakeRegs dev;
};

TEST_F(DeviceSeam, FakeAnswersIoctls)
{
    int fd = ozl_dev_open("/dev/fake_regs", O_RDWR);
    ASSERT_GE(fd, 0);
    int set[2] = {2, 1234};
    EXPECT_EQ(ozl_dev_ioctl(fd, REG_SET, set), 0);
    int get[2] = {2, 0};
    EXPECT_EQ(ozl_dev_ioctl(fd, REG_GET, get), 0);
    EXPECT_EQ(get[1], 1234);
    int bad[2] = {9, 0};
    EXPECT_EQ(ozl_dev_ioctl(fd, REG_GET, bad), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ozl_dev_write(fd, "x", 1), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(ozl_dev_close(fd), 0);
    EXPECT_EQ(dev.opens, 1);
    EXPECT_EQ(dev.closes, 1);
}

TEST_F(DeviceSeam, DuplicateRegistrationIsRefused)
{
    // The registration calls return the errno value itself, unlike the descriptor calls, which
    // give -1 and set errno.
    EXPECT_EQ(ozl_dev_register("/dev/fake_regs", &fake_ops, &dev), EEXIST);
    EXPECT_EQ(ozl_dev_unregister("/dev/none"), ENOENT);
}

TEST_F(DeviceSeam, UnregisteredPathGoesToTheKernel)
{
    // The path begins with the registered one, so this also shows that a common prefix is not
    // taken for a match.
    int fd = ozl_dev_open("/dev/fake_regs_absent", O_RDONLY);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(DeviceSeam, PollSleepsUntilTheDeviceWakesIt)
{
    int fd = ozl_dev_open("/dev/fake_regs", O_RDONLY);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    // No event is pending, so the poll runs out its 20 ms and reports no ready descriptor.
    EXPECT_EQ(ozl_dev_poll(&p, 1, 20), 0);

    std::thread pusher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        dev.push('e');
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ozl_dev_poll(&p, 1, 5000), 1);
    // Ending well before the 5 s limit shows that the wake-up ended the poll and not the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_TRUE(p.revents & POLLIN);
    char c = 0;
    EXPECT_EQ(ozl_dev_read(fd, &c, 1), 1);
    EXPECT_EQ(c, 'e');
    pusher.join();
    ozl_dev_close(fd);
}

TEST_F(DeviceSeam, PollMixesRealAndSimulatedDescriptors)
{
    int fd = ozl_dev_open("/dev/fake_regs", O_RDONLY);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    ASSERT_EQ(write(pipefd[1], "p", 1), 1);
    pollfd p[2] = {{fd, POLLIN, 0}, {pipefd[0], POLLIN, 0}};
    // One call covers both kinds of descriptor. The pipe already holds a byte and the device has
    // no event, so the count is 1 and only the pipe's entry has POLLIN.
    EXPECT_EQ(ozl_dev_poll(p, 2, 1000), 1);
    EXPECT_EQ(p[0].revents, 0);
    EXPECT_TRUE(p[1].revents & POLLIN);
    close(pipefd[0]);
    close(pipefd[1]);
    ozl_dev_close(fd);
}

TEST_F(DeviceSeam, MmapHandsOutTheDeviceBuffer)
{
    int fd = ozl_dev_open("/dev/fake_regs", O_RDWR);
    void *map = ozl_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_EQ(static_cast<unsigned char *>(map)[100], 0x5a);
    EXPECT_EQ(ozl_dev_munmap(map, 4096), 0);
    // 8192 bytes exceed the 4096 of the buffer, so the handler refuses and the caller gets
    // MAP_FAILED with the handler's EINVAL.
    EXPECT_EQ(ozl_dev_mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
    ozl_dev_close(fd);
}

} // namespace
