/*
 * Plays a GPIO character device inside the test process. An open hands out a handle on the Line of
 * the path, and each ioctl asks that Line for the State now in force, so a handle that outlives
 * its fake is served by the next fake on the same path. Test calls and driver requests meet in
 * State under one mutex. An interrupt wait sleeps in poll with that mutex released and is woken
 * through its own event descriptor; the destructor waits until the last such wait has left.
 */
#include "fake_gpio.h"

#include "ozl/ozl_dev.h"
#include "ozl/ozl_gpio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace testing_drivers
{

struct FakeGpio::State {
    struct Pin {
        int mode = -1;
        int level = 0;
        bool armed = false;
        int irq_mode = 0;
        // Interrupts raised and not yet taken by a wait; each wait that succeeds takes one.
        int pending = 0;
        int waiters = 0;
        // Called with the state lock held, so it must not call back into the fake: the mutex is
        // not recursive.
        std::function<bool()> live;
    };

    int request(unsigned long request, void *arg);
    int wait_irq(int gpio);
    // Under the lock: every waiter looks at its pin again.
    void wake();

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    // Pins are created on first use and never erased, so a Pin reference stays valid while a
    // blocked wait has the lock released.
    std::map<int, Pin> pins;
    std::map<unsigned long, int> errors;
    std::vector<Request> requests;
    int opens = 0;
    // Threads now in wait_irq, over all pins; the destructor waits for 0.
    int inside = 0;
    bool closing = false;
    bool recording = true;
    std::vector<int> wakers; // one event descriptor per blocked interrupt wait

    void log(const Request &r)
    {
        if (recording)
            requests.push_back(r);
    }
};

// The fake in force on a path, for every file opened on it, whichever fake opened it.
struct FakeGpio::Line {
    std::mutex lock;
    std::shared_ptr<State> state;

    std::shared_ptr<State> current()
    {
        std::lock_guard<std::mutex> guard(lock);
        return state;
    }
};

namespace
{

// Returns the one Line of a path, created on first use and kept in the static map for the rest of
// the process. The type is a template parameter because FakeGpio::Line is private and a free
// function cannot name it.
template <typename Line> std::shared_ptr<Line> line_of(const std::string &path)
{
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<Line>> lines;
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<Line> &line = lines[path];
    if (line == nullptr)
        line = std::make_shared<Line>();
    return line;
}

} // namespace

FakeGpio::FakeGpio(std::string path)
    : path_(std::move(path)), state_(std::make_shared<State>()), line_(line_of<Line>(path_))
{
    {
        // Put in force before the device is registered, so the first open already meets this
        // state. Files left open from an earlier fake switch to it here too.
        std::lock_guard<std::mutex> guard(line_->lock);
        line_->state = state_;
    }
    if (ozl_dev_register(path_.c_str(), ops(), this) != 0)
        throw std::runtime_error("cannot register the fake GPIO device " + path_);
}

FakeGpio::~FakeGpio()
{
    ozl_dev_unregister(path_.c_str());
    std::unique_lock<std::mutex> guard(state_->lock);
    // From here new requests get -ENODEV and blocked waits leave their loop. The wait below gives
    // up the lock, which they need to get out.
    state_->closing = true;
    state_->wake();
    state_->changed.wait(guard, [&] { return state_->inside == 0; });
}

void FakeGpio::set_level(int gpio, int value)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    // Stored as given, so set_level(4, 5) reads back 5, while a GPIO_WRITE of 5 stores 1.
    state_->pins[gpio].level = value;
}

int FakeGpio::level(int gpio) const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->pins.find(gpio);
    return it == state_->pins.end() ? 0 : it->second.level;
}

int FakeGpio::mode(int gpio) const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->pins.find(gpio);
    return it == state_->pins.end() ? -1 : it->second.mode;
}

bool FakeGpio::irq_armed(int gpio) const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->pins.find(gpio);
    return it != state_->pins.end() && it->second.armed;
}

int FakeGpio::irq_mode(int gpio) const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->pins.find(gpio);
    return it == state_->pins.end() ? 0 : it->second.irq_mode;
}

void FakeGpio::fire(int gpio)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    // Counts up: three fires let three waits return. Arming the pin sets the count back to 0, so a
    // fire before that is lost.
    ++state_->pins[gpio].pending;
    state_->wake();
}

void FakeGpio::edge(int gpio)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    // Sets instead of adding: an edge after two fires leaves 1, where a third fire would leave 3.
    state_->pins[gpio].pending = 1;
    state_->wake();
}

void FakeGpio::keep_waiting(int gpio, std::function<bool()> live)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->pins[gpio].live = std::move(live);
}

void FakeGpio::record_requests(bool on)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->recording = on;
}

bool FakeGpio::wait_for_waiters(int gpio, int n, int timeout_ms) const
{
    std::unique_lock<std::mutex> guard(state_->lock);
    return state_->changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] {
        auto it = state_->pins.find(gpio);
        return it != state_->pins.end() && it->second.waiters >= n;
    });
}

void FakeGpio::fail_with(unsigned long request, int err)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->errors[request] = err;
}

std::vector<FakeGpio::Request> FakeGpio::requests() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->requests;
}

int FakeGpio::opens() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->opens;
}

// The handle is a heap copy of the shared pointer to the Line, not to the fake, and op_close
// deletes it.
int FakeGpio::op_open(void *ctx, const char *, int, void **file)
{
    auto *fake = static_cast<FakeGpio *>(ctx);
    std::lock_guard<std::mutex> guard(fake->state_->lock);
    ++fake->state_->opens;
    *file = new std::shared_ptr<Line>(fake->line_);
    return 0;
}

void FakeGpio::op_close(void *, void *file)
{
    delete static_cast<std::shared_ptr<Line> *>(file);
}

int FakeGpio::op_ioctl(void *, void *file, unsigned long request, void *arg)
{
    // The pointer returned by current() lives until the call ends, which keeps the State alive
    // through a blocked wait even if another fake takes over the path.
    return (*static_cast<std::shared_ptr<Line> *>(file))->current()->request(request, arg);
}

void FakeGpio::State::wake()
{
    // An event descriptor stays readable until it is read, so a wake that falls between a waiter's
    // unlock and its poll is not lost.
    const uint64_t one = 1;
    for (int fd : wakers)
        (void)!::write(fd, &one, sizeof one);
    changed.notify_all();
}

// Blocks in poll, as the kernel's wait blocks in the driver: a signal to the waiting thread
// ends it with -EINTR.
int FakeGpio::State::wait_irq(int gpio)
{
    std::unique_lock<std::mutex> guard(lock);
    Pin &pin = pins[gpio];
    // Checked here because request() gave up the lock before calling, and the pin may have been
    // released since.
    if (!pin.armed)
        return -EINVAL;
    int waker = eventfd(0, EFD_CLOEXEC);
    if (waker < 0)
        return -errno;
    wakers.push_back(waker);
    ++pin.waiters;
    ++inside;
    changed.notify_all();
    bool interrupted = false;
    while (!(closing || pin.pending > 0 || !pin.armed)) {
        guard.unlock();
        pollfd p{waker, POLLIN, 0};
        int n = ::poll(&p, 1, -1);
        // Saved before the lock is taken again, which might change errno.
        int err = errno;
        uint64_t count;
        // Empties the counter; otherwise the next poll would return at once and the loop would
        // spin.
        if (n > 0)
            (void)!::read(waker, &count, sizeof count);
        guard.lock();
        // With live() true the signal is ignored and the loop polls again.
        if (n < 0 && err == EINTR && !(pin.live && pin.live())) {
            interrupted = true;
            break;
        }
    }
    // Removed under the lock before the close, so wake() cannot write to a descriptor number that
    // has been reused.
    wakers.erase(std::find(wakers.begin(), wakers.end(), waker));
    ::close(waker);
    --pin.waiters;
    --inside;
    int result = 0;
    // The order decides ties: a signal wins over a pending interrupt, which then stays for the
    // next wait. One fire wakes all waiters of the pin, but the first to get the lock takes it and
    // the others find 0 and poll again.
    if (closing)
        result = -ENODEV;
    else if (interrupted)
        result = -EINTR;
    else if (pin.pending > 0)
        --pin.pending;
    else
        result = -EINTR; // disarmed while waiting
    changed.notify_all();
    return result;
}

int FakeGpio::State::request(unsigned long request, void *arg)
{
    if (arg == nullptr)
        return -EFAULT;
    auto *words = static_cast<int32_t *>(arg); // every record is {gpio, second word}
    {
        std::lock_guard<std::mutex> guard(lock);
        if (closing)
            return -ENODEV;
        Request logged{request, words[0], words[1]};
        // A forced failure is recorded with the value sent and leaves the pin untouched.
        auto failure = errors.find(request);
        if (failure != errors.end() && failure->second != 0) {
            log(logged);
            return -failure->second;
        }
        Pin &pin = pins[words[0]];
        switch (request) {
        case GPIO_DIRECTION:
            pin.mode = words[1];
            // Other modes keep the level, so a level set by the test before the pin is configured
            // survives.
            if (words[1] == OZL_GPIO_OUTPUT_LOW || words[1] == OZL_GPIO_OUTPUT_HIGH)
                pin.level = words[1] == OZL_GPIO_OUTPUT_HIGH;
            break;
        case GPIO_READ:
            words[1] = pin.level;
            logged.value = pin.level;
            break;
        case GPIO_WRITE:
            pin.level = words[1] != 0;
            break;
        case GPIO_REQUEST_IRQ:
            pin.armed = true;
            pin.irq_mode = words[1];
            pin.pending = 0;
            break;
        case GPIO_RELEASE_IRQ:
            pin.armed = false;
            // Waiters find the pin disarmed and return -EINTR.
            wake();
            break;
        case GPIO_WAIT_IRQ:
            break;
        default:
            return -ENOTTY;
        }
        // A wait is recorded as it begins, not when it returns.
        log(logged);
        // Leaving this block releases the lock, which wait_irq takes itself.
        if (request != GPIO_WAIT_IRQ)
            return 0;
    }
    return wait_irq(words[0]);
}

const ozl_dev_ops *FakeGpio::ops()
{
    static const ozl_dev_ops table = {op_open,  op_close, nullptr, nullptr,
                                      op_ioctl, nullptr,  nullptr, nullptr};
    return &table;
}

} // namespace testing_drivers
