// Alarms on timer descriptors, all registered in one epoll set that the timer thread waits
// on; every callback of the process runs there. Under a registered time source the alarms'
// schedule is kept here on the source's time instead, and the timer thread waits for its
// earliest deadline, woken by a counter in the same set whenever an alarm is armed.
#include "ozl/sup_alarm.h"

#include "common/time_source.h"
#include "ozl/ozl_assert.h"
#include "ozl/sup_thread_wtd.h"
#include "ozl/sup_time.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(sup_alarm) == 12, "descriptor, callback, argument");
#endif

namespace
{

int epfd = -1;
// Set by the timer thread, read by any arming thread for a warning only: relaxed is enough.
std::atomic<bool> timer_thread_started{false};

constexpr uint64_t max_backlog = 10;
constexpr int64_t slow_callback_us = 1000000;

struct timespec split_ms(uint64_t ms)
{
    struct timespec t;
    t.tv_sec = static_cast<time_t>(ms / 1000u);
    t.tv_nsec = static_cast<long>((ms % 1000u) * 1000000u);
    return t;
}

struct timespec split_us(int64_t us)
{
    struct timespec t;
    t.tv_sec = static_cast<time_t>(us / 1000000);
    t.tv_nsec = static_cast<long>((us % 1000000) * 1000);
    return t;
}

// The alarms armed on the source's time: the next expiry and the period (0 for one shot), in us.
struct Schedule {
    int64_t next_us;
    int64_t period_us;
};
std::mutex schedules_lock;
// The timer thread runs until the process ends: the schedules outlive the static destructors.
std::map<sup_alarm *, Schedule> &schedules = *new std::map<sup_alarm *, Schedule>;
int wake_fd = -1; // in the epoll set once an alarm was armed on the source's time
char wake_marker; // the wake-up counter's event data

void wake_timer_thread()
{
    static std::once_flag added;
    std::call_once(added, [] {
        wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        OZL_ASSERT(wake_fd >= 0);
        struct epoll_event event = {};
        event.events = EPOLLIN;
        event.data.ptr = &wake_marker;
        int ret = epoll_ctl(epfd, EPOLL_CTL_ADD, wake_fd, &event);
        OZL_ASSERT(ret == 0);
    });
    uint64_t one = 1;
    ssize_t ret = write(wake_fd, &one, sizeof one);
    (void)ret; // a saturated counter wakes the thread all the same
}

int64_t to_us(struct timespec t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int arm(sup_alarm *alarm, struct timespec first, struct timespec period)
{
    OZL_ASSERT(alarm != nullptr);
    if (!timer_thread_started.load(std::memory_order_relaxed))
        OZL_LOG(POS, SUP_LOG_WARN,
                "sup_system_startup didn't finish. Timer won't start until that\n");
    if (ozl_time_registered().ops != nullptr) {
        {
            std::lock_guard<std::mutex> guard(schedules_lock);
            schedules[alarm] = Schedule{to_us(first), to_us(period)};
        }
        wake_timer_thread();
        return 0;
    }
    struct itimerspec value;
    value.it_interval = period;
    value.it_value = first;
    // An expiry of 0 would disarm the timer: make it expire at once instead.
    if (value.it_value.tv_sec == 0 && value.it_value.tv_nsec == 0)
        value.it_value.tv_nsec = 1;
    int ret;
    OZL_CALL_ERRNO(POS, ret, timerfd_settime(alarm->fd, TFD_TIMER_ABSTIME, &value, nullptr));
    if (ret != 0) {
        int err = errno;
        OZL_WARN(ret == 0);
        return err;
    }
    return 0;
}

void run_callbacks(sup_alarm *alarm, uint64_t count)
{
    if (count != 1)
        OZL_LOG(POS, SUP_LOG_WARN, "late timer %p : %lld\n", static_cast<void *>(alarm),
                static_cast<long long>(count));
    if (count > max_backlog) {
        OZL_LOG(POS, SUP_LOG_WARN, "resetting timer\n");
        count = 1;
    }
    for (uint64_t i = 0; i < count; ++i) {
        sup_thread_wtd_enter();
        int64_t start = sup_time_usec();
        alarm->callback(alarm, alarm->arg);
        int64_t took = sup_time_usec() - start;
        sup_thread_wtd_leave();
        if (took > slow_callback_us)
            OZL_LOG(POS, SUP_LOG_ERR, "timer callback %p take too much time : %llius\n",
                    reinterpret_cast<void *>(alarm->callback), static_cast<long long>(took));
    }
}

void run_expired(sup_alarm *alarm)
{
    uint64_t count = 0;
    if (read(alarm->fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
        count = 0;
    run_callbacks(alarm, count);
}

// One event of the epoll set: an expired timer descriptor, or the wake-up counter.
void take_event(const struct epoll_event &event)
{
    if (event.data.ptr != &wake_marker) {
        run_expired(static_cast<sup_alarm *>(event.data.ptr));
        return;
    }
    uint64_t count;
    ssize_t ret = read(wake_fd, &count, sizeof count);
    (void)ret;
}

// The earliest alarm due on the source's time, its expirations counted and its schedule moved
// on; null when none is due, with *next_us the earliest expiry to come.
sup_alarm *take_due(int64_t now_us, uint64_t *count, int64_t *next_us)
{
    std::lock_guard<std::mutex> guard(schedules_lock);
    *next_us = INT64_MAX;
    auto due = schedules.end();
    for (auto it = schedules.begin(); it != schedules.end(); ++it)
        if (it->second.next_us < *next_us) {
            *next_us = it->second.next_us;
            due = it;
        }
    if (due == schedules.end() || due->second.next_us > now_us)
        return nullptr;
    sup_alarm *alarm = due->first;
    Schedule &s = due->second;
    if (s.period_us <= 0) {
        *count = 1;
        schedules.erase(due);
    } else {
        *count = 1 + static_cast<uint64_t>((now_us - s.next_us) / s.period_us);
        s.next_us += static_cast<int64_t>(*count) * s.period_us;
    }
    return alarm;
}

// Runs the alarm due next on the source's time, after waiting for it.
void run_on_source(const ozl_time_source &source)
{
    uint64_t count = 0;
    int64_t next_us;
    sup_alarm *alarm = take_due(source.now_us(), &count, &next_us);
    if (alarm != nullptr) {
        run_callbacks(alarm, count);
        return;
    }
    ozl_time_wait_sliced(source, next_us, [](int64_t us) {
        constexpr int64_t longest_ms = 1000000;
        int ms = static_cast<int>(us / 1000 < longest_ms ? (us + 999) / 1000 : longest_ms);
        struct epoll_event event;
        if (epoll_wait(epfd, &event, 1, ms) != 1)
            return ETIMEDOUT;
        take_event(event);
        return 0;
    });
}

} // namespace

extern "C" int sup_posix_alarm_init(void)
{
    OZL_CALL_ERRNO(POS, epfd, epoll_create1(EPOLL_CLOEXEC));
    return epfd < 0 ? errno : 0;
}

extern "C" int sup_alarm_init(sup_alarm *alarm, sup_alarm_callback callback, void *arg)
{
    OZL_ASSERT(alarm != nullptr);
    alarm->callback = callback;
    alarm->arg = arg;
    OZL_CALL_ERRNO(POS, alarm->fd, timerfd_create(1, TFD_CLOEXEC));
    if (alarm->fd < 0) {
        int err = errno;
        OZL_WARN(alarm->fd >= 0);
        return err;
    }
    struct epoll_event event = {};
    event.events = EPOLLIN;
    event.data.ptr = alarm;
    int ret;
    OZL_CALL_ERRNO(POS, ret, epoll_ctl(epfd, 1, alarm->fd, &event));
    if (ret != 0) {
        int err = errno;
        close(alarm->fd);
        alarm->fd = -1;
        OZL_WARN(ret == 0);
        return err;
    }
    return 0;
}

extern "C" int sup_alarm_destroy(sup_alarm *alarm)
{
    OZL_ASSERT(alarm != nullptr);
    {
        std::lock_guard<std::mutex> guard(schedules_lock);
        schedules.erase(alarm);
    }
    int err = 0;
    int ret;
    OZL_CALL_ERRNO(POS, ret, epoll_ctl(epfd, 2, alarm->fd, nullptr));
    if (ret != 0) {
        err = errno;
        OZL_WARN(ret == 0);
    }
    int ret1;
    OZL_CALL_ERRNO(POS, ret1, close(alarm->fd));
    if (ret1 != 0) {
        if (err == 0)
            err = errno;
        OZL_WARN(ret1 == 0);
    }
    alarm->fd = -1;
    return err;
}

extern "C" int sup_alarm_set(sup_alarm *alarm, uint64_t first_ms, uint64_t period_ms)
{
    return arm(alarm, split_ms(first_ms), split_ms(period_ms));
}

extern "C" int sup_alarm_clear2(sup_alarm *alarm, int *armed)
{
    OZL_ASSERT(alarm != nullptr);
    if (ozl_time_registered().ops != nullptr) {
        std::lock_guard<std::mutex> guard(schedules_lock);
        if (armed != nullptr)
            *armed = schedules.erase(alarm) != 0;
        else
            schedules.erase(alarm);
        return 0;
    }
    struct itimerspec value = {};
    struct itimerspec old = {};
    int ret;
    OZL_CALL_ERRNO(POS, ret, timerfd_settime(alarm->fd, TFD_TIMER_ABSTIME, &value, &old));
    if (ret != 0) {
        int err = errno;
        OZL_WARN(ret == 0);
        return err;
    }
    if (armed != nullptr)
        *armed = old.it_value.tv_sec != 0 || old.it_value.tv_nsec != 0 ||
                 old.it_interval.tv_sec != 0 || old.it_interval.tv_nsec != 0;
    return 0;
}

extern "C" int sup_alarm_clear(sup_alarm *alarm)
{
    return sup_alarm_clear2(alarm, nullptr);
}

extern "C" int sup_hwalarm_init(sup_alarm *alarm, sup_alarm_callback callback, void *arg)
{
    int ret = sup_alarm_init(alarm, callback, arg);
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" int sup_hwalarm_destroy(sup_alarm *alarm)
{
    int ret = sup_alarm_destroy(alarm);
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" int sup_hwalarm_set(sup_alarm *alarm, int64_t first_us, int64_t period_us)
{
    int ret = arm(alarm, split_us(first_us), split_us(period_us));
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" int sup_hwalarm_clear(sup_alarm *alarm)
{
    int ret = sup_alarm_clear(alarm);
    OZL_WARN(ret == 0);
    return ret;
}

extern "C" void sup_timer_thread(void)
{
    timer_thread_started.store(true, std::memory_order_relaxed);
    sup_thread_wtd_register(nullptr, 0);
    for (;;) {
        ozl_time_source source = ozl_time_registered();
        if (source.ops != nullptr) {
            run_on_source(source);
            continue;
        }
        struct epoll_event event;
        if (epoll_wait(epfd, &event, 1, -1) != 1)
            continue;
        take_event(event);
    }
}
