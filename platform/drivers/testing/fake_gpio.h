// A fake of the board's GPIO character device for tests: serves "/dev/gpio" through the device
// seam, keeps each pin's mode and level, records every request, and lets a test fire a pin's
// interrupt to release a thread blocked in the interrupt wait, which a signal interrupts as it
// interrupts the kernel's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

struct ozl_dev_ops;

namespace testing_drivers
{

class FakeGpio
{
  public:
    struct Request {
        unsigned long request; // GPIO_DIRECTION, GPIO_READ, ...
        int32_t gpio;
        int32_t value; // mode or value sent (for GPIO_READ: the value returned)
    };

    explicit FakeGpio(std::string path = "/dev/gpio");
    // Waiters still blocked are released with an error, and files still open fail every
    // request with -ENODEV until the next fake of the path serves them: the GPIO driver keeps
    // its shared descriptor for the whole process, which may run case after case.
    ~FakeGpio();
    FakeGpio(const FakeGpio &) = delete;
    FakeGpio &operator=(const FakeGpio &) = delete;

    // The level a read of the pin returns (outputs read back what was driven).
    void set_level(int gpio, int value);
    int level(int gpio) const;
    // The direction mode last configured, -1 when never configured.
    int mode(int gpio) const;
    // Whether the pin's interrupt is armed, and the mode it was armed with.
    bool irq_armed(int gpio) const;
    int irq_mode(int gpio) const;

    // Raises the pin's interrupt once: one wait returns (now, or when it comes).
    void fire(int gpio);
    // An edge on the pin, as the kernel latches it: edges that come before the wait do not
    // add up, so a late waiter returns once.
    void edge(int gpio);
    // While live() holds, a signal does not end a wait on the pin: a simulated line whose
    // source is only late on a loaded host is not quiet. Null (the default) lets signals in.
    void keep_waiting(int gpio, std::function<bool()> live);
    // Whether requests are recorded (on by default); a long run turns it off.
    void record_requests(bool on);
    // Waits until n threads are blocked in the pin's interrupt wait; false on time-out.
    bool wait_for_waiters(int gpio, int n, int timeout_ms) const;
    // Makes every later request of that kind fail with -err (0 to stop).
    void fail_with(unsigned long request, int err);

    std::vector<Request> requests() const;
    int opens() const;

  private:
    struct State;
    struct Line;
    static const ozl_dev_ops *ops();
    static int op_open(void *ctx, const char *path, int flags, void **file);
    static void op_close(void *ctx, void *file);
    static int op_ioctl(void *ctx, void *file, unsigned long request, void *arg);

    std::string path_;
    std::shared_ptr<State> state_;
    std::shared_ptr<Line> line_;
};

} // namespace testing_drivers
