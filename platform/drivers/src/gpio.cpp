#include "ozl/ozl_gpio.h"

#include "ozl/ozl_assert.h"
#include "ozl/ozl_dev.h"
#include "ozl/ozl_log_dyn.h"
#include "ozl/ozl_time.h"
#include "ozl/sup_time.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace
{

const char gpio_device[] = "/dev/gpio";

// The shared descriptor of every GPIO request but the interrupt waits, opened once and kept
// for the process.
int gpio_fd = -1;
std::mutex gpio_open_lock;

// 0 with the descriptor, or the errno value after a report.
int ozl_gpio_dev_open(int *fd)
{
    int ret;
    do {
        *fd = ozl_dev_open(gpio_device, O_RDWR);
        ret = *fd < 0 ? errno : 0;
        if (ret != 0)
            OZL_REPORT(POS, "fd = open(name,02)", ret);
    } while (ret == EINTR);
    return ret;
}

// One configuring or driving request on the shared descriptor; 0 or the errno value after a
// report and a warning.
int gpio_request(unsigned long request, void *record, const char *call_text, const char *function)
{
    if (ozl_dev_ioctl(gpio_fd, request, record) < 0) {
        int ret = errno;
        OZL_REPORT_IN(POS, function, call_text, ret);
        ozl_warn("ret == 0", __FILE__, __LINE__, function);
        return ret;
    }
    return 0;
}

int ozl_gpio_dev_config(int gpio, int mode)
{
    gpio_direction direction{gpio, mode};
    return gpio_request(GPIO_DIRECTION, &direction,
                        "ret = ioctl(gpio_fd, GPIO_DIRECTION, &direction)", __func__);
}

int ozl_gpio_dev_read(int gpio)
{
    gpio_data data{gpio, 0};
    int ret = ozl_dev_ioctl(gpio_fd, GPIO_READ, &data);
    if (ret == -1) {
        OZL_REPORT(POS, "ret = ioctl(gpio_fd, GPIO_READ, &data)", errno);
        OZL_WARN(ret != -1);
        return -1;
    }
    return data.value != 0 ? 1 : 0;
}

int ozl_gpio_dev_write(int gpio, int value)
{
    gpio_data data{gpio, value};
    return gpio_request(GPIO_WRITE, &data, "ret = ioctl(gpio_fd, GPIO_WRITE, &data)", __func__);
}

// A bounded wait: a timer of the waiting thread sends it OZL_GPIO_WAIT_SIGNAL, whose empty
// handler has no SA_RESTART, so the blocked request returns EINTR as any interruptible wait of a
// driver does. The timer repeats, so a signal that comes just before the request is entered
// only delays the end by one repeat.
void on_wait_signal(int) {}

class WaitTimer
{
  public:
    WaitTimer()
    {
        static std::once_flag installed;
        std::call_once(installed, [] {
            struct sigaction action {
            };
            action.sa_handler = on_wait_signal;
            sigemptyset(&action.sa_mask);
            sigaction(OZL_GPIO_WAIT_SIGNAL, &action, nullptr);
        });
        struct sigevent event {
        };
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = OZL_GPIO_WAIT_SIGNAL;
        event._sigev_un._tid = static_cast<pid_t>(gettid());
        made_ = timer_create(CLOCK_MONOTONIC, &event, &id_) == 0;
    }
    ~WaitTimer()
    {
        if (made_)
            timer_delete(id_);
    }
    WaitTimer(const WaitTimer &) = delete;
    WaitTimer &operator=(const WaitTimer &) = delete;

    // 0 or the errno value. The first signal comes after period_us, the repeats at least
    // least_repeat_us apart: a signal every few microseconds would leave the waiting thread no
    // time to run.
    int arm(uint32_t period_us)
    {
        if (!made_)
            return EAGAIN;
        struct itimerspec spec {
        };
        spec.it_value = timespec_of(period_us);
        spec.it_interval = timespec_of(std::max(period_us, least_repeat_us));
        return timer_settime(id_, 0, &spec, nullptr) == 0 ? 0 : errno;
    }
    void disarm()
    {
        struct itimerspec none {
        };
        timer_settime(id_, 0, &none, nullptr);
    }

  private:
    static constexpr uint32_t least_repeat_us = 1000;
    static struct timespec timespec_of(uint32_t us)
    {
        return {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    }

    timer_t id_{};
    bool made_ = false;
};

bool gpio_opened()
{
    std::lock_guard<std::mutex> guard(gpio_open_lock);
    return gpio_fd >= 0;
}

} // namespace

extern "C" int ozl_gpio_open(void)
{
    std::lock_guard<std::mutex> guard(gpio_open_lock);
    if (gpio_fd >= 0)
        return 0;
    int fd = -1;
    int ret = ozl_gpio_dev_open(&fd);
    if (ret != 0) {
        OZL_WARN(ret == 0);
        return ret;
    }
    gpio_fd = fd;
    return 0;
}

extern "C" int ozl_gpio_close(void)
{
    return 0;
}

extern "C" int ozl_gpio_config(int gpio, int mode)
{
    if (!gpio_opened())
        return -1;
    if (mode != OZL_GPIO_OUTPUT_LOW && mode != OZL_GPIO_OUTPUT_HIGH)
        mode = OZL_GPIO_INPUT;
    return ozl_gpio_dev_config(gpio, mode);
}

extern "C" int ozl_gpio_read(int gpio)
{
    return gpio_opened() ? ozl_gpio_dev_read(gpio) : -1;
}

extern "C" int ozl_gpio_output_set(int gpio)
{
    return gpio_opened() ? ozl_gpio_dev_write(gpio, 1) : -1;
}

extern "C" int ozl_gpio_output_clear(int gpio)
{
    return gpio_opened() ? ozl_gpio_dev_write(gpio, 0) : -1;
}

extern "C" int ozl_gpio_n_config(const char *, int)
{
    return -1;
}
extern "C" int ozl_gpio_n_read(const char *)
{
    return -1;
}
extern "C" int ozl_gpio_n_output_set(const char *)
{
    return -1;
}
extern "C" int ozl_gpio_n_output_clear(const char *)
{
    return -1;
}

extern "C" int ozl_gpio_irq_open(gpio_irq_device *irq, int gpio, int mode)
{
    OZL_ASSERT((irq) != ((void *)0));
    irq->fd = -1;
    irq->gpio = gpio;
    int fd = -1;
    int ret = ozl_gpio_dev_open(&fd);
    if (ret != 0) {
        OZL_WARN(ret == 0);
        return ret;
    }
    gpio_irq request{gpio, mode};
    if (ozl_dev_ioctl(fd, GPIO_REQUEST_IRQ, &request) < 0) {
        ret = errno;
        OZL_REPORT(POS, "ret = ioctl(irq->fd, GPIO_REQUEST_IRQ, &request)", ret);
        OZL_WARN(ret == 0);
        ozl_dev_close(fd);
        return ret;
    }
    irq->fd = fd;
    return 0;
}

extern "C" int ozl_gpio_irq_wait(gpio_irq_device *irq)
{
    OZL_ASSERT((irq) != ((void *)0));
    gpio_irq request{irq->gpio, 0};
    if (ozl_dev_ioctl(irq->fd, GPIO_WAIT_IRQ, &request) < 0) {
        int ret = errno;
        OZL_REPORT(POS, "ret = ioctl(irq->fd, GPIO_WAIT_IRQ, &request)", ret);
        OZL_WARN(ret == 0);
        return ret;
    }
    return 0;
}

extern "C" int ozl_gpio_irq_timedwait(gpio_irq_device *irq, uint32_t timeout_us)
{
    OZL_ASSERT((irq) != ((void *)0));
    if (timeout_us == 0)
        return ETIMEDOUT;
    thread_local WaitTimer timer;
    int64_t armed_at = sup_time_usec();
    const int64_t deadline = armed_at + timeout_us;
    int ret = timer.arm(timeout_us);
    if (ret != 0) {
        OZL_REPORT(POS, "ret = timer_settime(timer, 0, &spec, NULL)", ret);
        return ret;
    }
    // Told to a registered time source, which then holds its time at the deadline until this
    // thread has seen it and run on to its next wait.
    ozl_time_wait_begin(deadline);
    gpio_irq request{irq->gpio, 0};
    for (;;) {
        if (ozl_dev_ioctl(irq->fd, GPIO_WAIT_IRQ, &request) == 0) {
            ret = 0;
            break;
        }
        ret = errno;
        if (ret != EINTR) {
            OZL_REPORT(POS, "ret = ioctl(irq->fd, GPIO_WAIT_IRQ, &request)", ret);
            break;
        }
        // Another signal than the timer's, or the host's time ahead of a registered time
        // source's: wait on for what is left of the deadline. While the time stands where the
        // timer was set, its repeats pace the looks: a source that moves in steps can stand a
        // whole step a few microseconds short of the deadline.
        const int64_t now = sup_time_usec();
        const int64_t left = deadline - now;
        if (left <= 0) {
            ret = ETIMEDOUT;
            break;
        }
        if (now == armed_at)
            continue;
        armed_at = now;
        ret = timer.arm(static_cast<uint32_t>(left));
        if (ret != 0) {
            OZL_REPORT(POS, "ret = timer_settime(timer, 0, &spec, NULL)", ret);
            break;
        }
    }
    timer.disarm();
    ozl_time_wait_end();
    return ret;
}

extern "C" int ozl_gpio_irq_close(gpio_irq_device *irq)
{
    OZL_ASSERT((irq) != ((void *)0));
    gpio_irq request{irq->gpio, 0};
    ozl_dev_ioctl(irq->fd, GPIO_RELEASE_IRQ, &request);
    ozl_dev_close(irq->fd);
    irq->fd = -1;
    return 0;
}
