#include "ozl/ozl_dev.h"

#include "common/time_source.h"
#include "ozl/ozl_board.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{

struct Handler {
    const ozl_dev_ops *ops;
    void *ctx;
};

// One open file of a simulated device. Its descriptor is an eventfd of its own: the number
// is unique in the process, and pollers sleep on it until the device wakes them. The device
// sees the close once the last call still running on the file has returned.
struct SimFile {
    Handler handler{};
    std::string path;
    void *file = nullptr;
    bool opened = false;
    ~SimFile()
    {
        if (opened && handler.ops->close != nullptr)
            handler.ops->close(handler.ctx, file);
    }
};
using SimFilePtr = std::shared_ptr<SimFile>;

struct Seam {
    std::mutex lock;
    std::map<std::string, Handler> handlers;
    std::map<int, SimFilePtr> files;
    std::map<void *, SimFilePtr> mappings;
};

Seam &seam()
{
    static Seam *instance = new Seam; // never destroyed: files may still be closed at exit
    return *instance;
}

// Until a handler is registered every call goes straight to the kernel.
std::atomic<bool> simulated{false};

SimFilePtr find_file(int fd)
{
    if (!simulated.load(std::memory_order_acquire))
        return nullptr;
    Seam &s = seam();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.files.find(fd);
    return it == s.files.end() ? nullptr : it->second;
}

template <typename T> T fail_with(long err, T value)
{
    errno = static_cast<int>(-err);
    return value;
}

int open_simulated(const Handler &handler, const char *path, int flags)
{
    auto sim = std::make_shared<SimFile>();
    sim->handler = handler;
    sim->path = path;
    if (handler.ops->open != nullptr) {
        int err = handler.ops->open(handler.ctx, path, flags, &sim->file);
        if (err < 0)
            return fail_with(err, -1);
    }
    sim->opened = true;
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return -1;
    Seam &s = seam();
    std::lock_guard<std::mutex> guard(s.lock);
    s.files[fd] = std::move(sim);
    return fd;
}

void drain(int fd)
{
    uint64_t count;
    while (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
    }
}

} // namespace

extern "C" int ozl_dev_register(const char *path, const ozl_dev_ops *ops, void *ctx)
{
    if (path == nullptr || ops == nullptr)
        return EINVAL;
    Seam &s = seam();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.handlers.emplace(path, Handler{ops, ctx}).second)
        return EEXIST;
    simulated.store(true, std::memory_order_release);
    return 0;
}

extern "C" int ozl_dev_unregister(const char *path)
{
    if (path == nullptr)
        return EINVAL;
    Seam &s = seam();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.handlers.erase(path) == 1 ? 0 : ENOENT;
}

extern "C" void ozl_dev_wake(const char *path)
{
    if (path == nullptr || !simulated.load(std::memory_order_acquire))
        return;
    Seam &s = seam();
    std::lock_guard<std::mutex> guard(s.lock);
    const uint64_t one = 1;
    for (const auto &[fd, sim] : s.files) {
        if (sim->path == path && ::write(fd, &one, sizeof one) < 0) {
            // The counter is saturated: pollers are awake already.
        }
    }
}

extern "C" int ozl_dev_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (simulated.load(std::memory_order_acquire)) {
        Handler handler{};
        bool found = false;
        {
            Seam &s = seam();
            std::lock_guard<std::mutex> guard(s.lock);
            auto it = s.handlers.find(path);
            if (it != s.handlers.end()) {
                handler = it->second;
                found = true;
            }
        }
        if (found)
            return open_simulated(handler, path, flags);
    }
    char resolved[PATH_MAX];
    if (ozl_board_path(path, resolved, sizeof resolved) == nullptr)
        return -1;
    return ::open(resolved, flags, mode);
}

extern "C" int ozl_dev_close(int fd)
{
    if (simulated.load(std::memory_order_acquire)) {
        SimFilePtr sim;
        {
            Seam &s = seam();
            std::lock_guard<std::mutex> guard(s.lock);
            auto it = s.files.find(fd);
            if (it != s.files.end()) {
                sim = std::move(it->second);
                s.files.erase(it);
            }
        }
        // The descriptor number is released after the handler's close, so no new open can
        // reuse it while the old file is still being torn down.
        sim.reset();
    }
    return ::close(fd);
}

extern "C" ssize_t ozl_dev_read(int fd, void *buf, size_t len)
{
    SimFilePtr sim = find_file(fd);
    if (!sim)
        return ::read(fd, buf, len);
    if (sim->handler.ops->read == nullptr)
        return fail_with(-ENOSYS, -1);
    ssize_t n = sim->handler.ops->read(sim->handler.ctx, sim->file, buf, len);
    return n < 0 ? fail_with(n, -1) : n;
}

extern "C" ssize_t ozl_dev_write(int fd, const void *buf, size_t len)
{
    SimFilePtr sim = find_file(fd);
    if (!sim)
        return ::write(fd, buf, len);
    if (sim->handler.ops->write == nullptr)
        return fail_with(-ENOSYS, -1);
    ssize_t n = sim->handler.ops->write(sim->handler.ctx, sim->file, buf, len);
    return n < 0 ? fail_with(n, -1) : n;
}

extern "C" int ozl_dev_ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    SimFilePtr sim = find_file(fd);
    if (!sim)
        return ::ioctl(fd, request, arg);
    if (sim->handler.ops->ioctl == nullptr)
        return fail_with(-ENOTTY, -1);
    int r = sim->handler.ops->ioctl(sim->handler.ctx, sim->file, request, arg);
    return r < 0 ? fail_with(r, -1) : r;
}

namespace
{

// A kernel poll of descriptors of the kernel only, against the source's time.
int poll_kernel(const ozl_time_source &source, struct pollfd *fds, nfds_t nfds, int timeout_ms)
{
    if (source.ops == nullptr || timeout_ms <= 0)
        return ::poll(fds, nfds, timeout_ms);
    // Ready at once is no wait: a thread the source holds the time for runs on.
    int n = ::poll(fds, nfds, 0);
    if (n != 0)
        return n;
    int64_t deadline = source.now_us() + int64_t(timeout_ms) * 1000;
    ozl_time_wait_sliced(source, deadline, [&](int64_t us) {
        n = ::poll(fds, nfds, static_cast<int>((us + 999) / 1000));
        return n == 0 ? ETIMEDOUT : 0;
    });
    return n;
}

// Simulated and kernel descriptors together: the simulated ones' readiness is asked of their
// devices, and their wake-up counters are polled beside the kernel's descriptors.
int poll_simulated(const ozl_time_source &source, std::vector<SimFilePtr> &sims, struct pollfd *fds,
                   nfds_t nfds, int timeout_ms)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    // The source's time, read once a look: at the start and after each host poll.
    int64_t now_us = source.ops != nullptr ? source.now_us() : 0;
    int64_t looked = INT64_MIN; // the time at the last slice's start
    const int64_t source_deadline = source.ops != nullptr ? now_us + int64_t(timeout_ms) * 1000 : 0;
    // Told to the source only once the poll has to wait: ready at once is no wait.
    struct Waiting {
        const ozl_time_source &source;
        bool told = false;
        ~Waiting()
        {
            if (told)
                source.ops->wait_end(source.ctx);
        }
    } waiting{source};
    std::vector<pollfd> kernel(fds, fds + nfds);
    for (;;) {
        int ready = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            fds[i].revents = 0;
            if (sims[i]) {
                const ozl_dev_ops *ops = sims[i]->handler.ops;
                short ev = ops->poll != nullptr
                               ? ops->poll(sims[i]->handler.ctx, sims[i]->file, fds[i].events)
                               : static_cast<short>(fds[i].events & (POLLIN | POLLOUT));
                fds[i].revents = static_cast<short>(ev & (fds[i].events | POLLERR | POLLHUP));
                kernel[i].events = POLLIN; // the wake-up counter
            }
            ready += fds[i].revents != 0;
        }
        // The kernel's descriptors are looked at once before the source is told of a wait.
        const bool first_look = source.ops != nullptr && !waiting.told;
        int wait_ms = 0;
        if (ready == 0 && timeout_ms != 0 && !first_look) {
            wait_ms = -1;
            if (timeout_ms > 0 && source.ops != nullptr) {
                const int64_t left = source_deadline - now_us;
                wait_ms =
                    left > 0
                        ? static_cast<int>((source.slice_us(left, now_us == looked) + 999) / 1000)
                        : 0;
                looked = now_us;
            } else if (timeout_ms > 0) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
                wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
        }
        int n = ::poll(kernel.data(), nfds, wait_ms);
        if (n < 0)
            return -1;
        if (source.ops != nullptr)
            now_us = source.now_us();
        bool woken = false;
        for (nfds_t i = 0; i < nfds; ++i) {
            if (sims[i]) {
                if (kernel[i].revents & POLLIN) {
                    drain(kernel[i].fd);
                    woken = true;
                }
            } else {
                fds[i].revents = kernel[i].revents;
                ready += fds[i].revents != 0;
            }
        }
        if (ready == 0 && timeout_ms != 0 && first_look) {
            source.ops->wait_begin(source.ctx, timeout_ms < 0 ? INT64_MAX : source_deadline);
            waiting.told = true;
            continue;
        }
        // The host's slice of a source's wait may end before the source reaches the deadline.
        bool timed_out =
            n == 0 && wait_ms >= 0 && (source.ops == nullptr || now_us >= source_deadline);
        if (ready > 0 || (!woken && wait_ms == 0) || timed_out)
            return ready;
    }
}

} // namespace

extern "C" int ozl_dev_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms)
{
    ozl_time_source source = ozl_time_registered();
    if (!simulated.load(std::memory_order_acquire))
        return poll_kernel(source, fds, nfds, timeout_ms);
    std::vector<SimFilePtr> sims(nfds);
    bool any = false;
    for (nfds_t i = 0; i < nfds; ++i) {
        sims[i] = find_file(fds[i].fd);
        any = any || sims[i];
    }
    if (!any)
        return poll_kernel(source, fds, nfds, timeout_ms);
    return poll_simulated(source, sims, fds, nfds, timeout_ms);
}

extern "C" void *ozl_dev_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset)
{
    SimFilePtr sim = find_file(fd);
    if (!sim)
        return ::mmap(addr, len, prot, flags, fd, offset);
    if (sim->handler.ops->mmap == nullptr)
        return fail_with(-ENODEV, MAP_FAILED);
    int err = 0;
    void *map = sim->handler.ops->mmap(sim->handler.ctx, sim->file, len, prot, flags, offset, &err);
    if (map == nullptr)
        return fail_with(err < 0 ? err : -EINVAL, MAP_FAILED);
    Seam &s = seam();
    std::lock_guard<std::mutex> guard(s.lock);
    s.mappings[map] = std::move(sim);
    return map;
}

extern "C" int ozl_dev_munmap(void *addr, size_t len)
{
    SimFilePtr sim;
    if (simulated.load(std::memory_order_acquire)) {
        Seam &s = seam();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.mappings.find(addr);
        if (it != s.mappings.end()) {
            sim = std::move(it->second);
            s.mappings.erase(it);
        }
    }
    if (!sim)
        return ::munmap(addr, len);
    if (sim->handler.ops->munmap == nullptr)
        return 0;
    int r = sim->handler.ops->munmap(sim->handler.ctx, sim->file, addr, len);
    return r < 0 ? fail_with(r, -1) : 0;
}
