/*
 * Stands in for an input-event device by registering a table of callbacks under a path. A test
 * queues events with push, which wakes pollers; op_poll then reports the queue readable and
 * op_read takes the oldest event. The lock guards the queue and the open count, which the test and
 * the reader may touch from different threads.
 */
#include "fake_baro_event.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ozl/ozl_dev.h"

namespace hal_fakes
{

namespace
{
const ozl_dev_ops ops = {FakeBaroEvent::op_open,
                         FakeBaroEvent::op_close,
                         FakeBaroEvent::op_read,
                         nullptr,
                         nullptr,
                         FakeBaroEvent::op_poll,
                         nullptr,
                         nullptr};
} // namespace

FakeBaroEvent::FakeBaroEvent(std::string path) : path_(std::move(path))
{
    // The registration keeps this object as the callbacks' context, so it must stay in place until
    // the destructor unregisters the path.
    if (ozl_dev_register(path_.c_str(), &ops, this) != 0)
        throw std::runtime_error("cannot register " + path_);
}

FakeBaroEvent::~FakeBaroEvent()
{
    ozl_dev_unregister(path_.c_str());
}

void FakeBaroEvent::push(uint16_t type, uint16_t code, int32_t value)
{
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back(e);
    }
    // Woken after the event is queued, so a poller finds it, and with the lock released, because
    // op_poll takes the same lock.
    ozl_dev_wake(path_.c_str());
}

bool FakeBaroEvent::drained() const
{
    std::lock_guard<std::mutex> g(lock_);
    return events_.empty();
}

int FakeBaroEvent::open_files() const
{
    std::lock_guard<std::mutex> g(lock_);
    return open_;
}

int FakeBaroEvent::op_open(void *ctx, const char *, int, void **file)
{
    auto *self = static_cast<FakeBaroEvent *>(ctx);
    std::lock_guard<std::mutex> g(self->lock_);
    self->open_++;
    *file = nullptr;
    return 0;
}

void FakeBaroEvent::op_close(void *ctx, void *)
{
    auto *self = static_cast<FakeBaroEvent *>(ctx);
    std::lock_guard<std::mutex> g(self->lock_);
    self->open_--;
}

ssize_t FakeBaroEvent::op_read(void *ctx, void *, void *buf, size_t len)
{
    auto *self = static_cast<FakeBaroEvent *>(ctx);
    std::lock_guard<std::mutex> g(self->lock_);
    if (self->events_.empty())
        return -EAGAIN;
    // A buffer too small for one whole event is refused before anything is taken, so the event
    // stays queued.
    if (len < sizeof(input_event))
        return -EINVAL;
    std::memcpy(buf, &self->events_.front(), sizeof(input_event));
    self->events_.pop_front();
    return sizeof(input_event);
}

short FakeBaroEvent::op_poll(void *ctx, void *, short events)
{
    auto *self = static_cast<FakeBaroEvent *>(ctx);
    std::lock_guard<std::mutex> g(self->lock_);
    return self->events_.empty() ? 0 : static_cast<short>(events & POLLIN);
}

} // namespace hal_fakes
