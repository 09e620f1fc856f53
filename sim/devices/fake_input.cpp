/*
 * Simulates an input-event device that a test drives from one side and a reader polls from the
 * other. push() queues events; op_poll reports them as readable and op_read hands them out one per
 * call, oldest first. Injected errors travel the same way, and lock_ guards the state both sides
 * share. Opens are only counted: the file pointer stays null because the callbacks find the device
 * through ctx.
 */
#include "fake_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>

#include "ozl/ozl_dev.h"

namespace sim_devices
{

FakeInput::FakeInput(std::string path) : path_(std::move(path))
{
    static const ozl_dev_ops ops = {op_open,  op_close, op_read, nullptr,
                                    op_ioctl, op_poll,  nullptr, nullptr};
    if (ozl_dev_register(path_.c_str(), &ops, this) != 0)
        throw std::runtime_error("cannot register " + path_);
}

FakeInput::~FakeInput()
{
    ozl_dev_unregister(path_.c_str());
}

void FakeInput::set_key(int code, bool down)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Key 116 is bit 4 of byte 14, so the mask is 0x10. code must lie in 0 to KEY_MAX, as the
    // index is not checked.
    uint8_t bit = static_cast<uint8_t>(1u << (code % 8));
    keys_[code / 8] = down ? (keys_[code / 8] | bit) : (keys_[code / 8] & ~bit);
}

void FakeInput::push(uint16_t type, uint16_t code, int32_t value)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        input_event e{};
        e.type = type;
        e.code = code;
        e.value = value;
        events_.push_back(e);
    }
    // Called after the guard is released, so that a poller entering op_poll or op_read at once
    // does not find lock_ held.
    ozl_dev_wake(path_.c_str());
}

void FakeInput::fail_key_state(int err)
{
    std::lock_guard<std::mutex> guard(lock_);
    key_state_error_ = err;
}

void FakeInput::fail_reads(int err)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        read_error_ = err;
    }
    ozl_dev_wake(path_.c_str());
}

void FakeInput::raise_error()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        error_ = true;
    }
    ozl_dev_wake(path_.c_str());
}

int FakeInput::reads() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return reads_;
}

bool FakeInput::drained() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return events_.empty();
}

int FakeInput::open_files() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return open_;
}

int FakeInput::op_open(void *ctx, const char *, int, void **file)
{
    auto *self = static_cast<FakeInput *>(ctx);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->open_++;
    *file = nullptr;
    return 0;
}

void FakeInput::op_close(void *ctx, void *)
{
    auto *self = static_cast<FakeInput *>(ctx);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->open_--;
}

int FakeInput::op_ioctl(void *ctx, void *, unsigned long request, void *arg)
{
    auto *self = static_cast<FakeInput *>(ctx);
    std::lock_guard<std::mutex> guard(self->lock_);
    // Only the type and number are compared, because the request also encodes the caller's buffer
    // size, which may differ from call to call.
    if (_IOC_TYPE(request) != 'E' || _IOC_NR(request) != _IOC_NR(EVIOCGKEY(0)))
        return -ENOTTY;
    if (self->key_state_error_ != 0)
        return -self->key_state_error_;
    // Copies no more than the caller's buffer holds; the byte count is returned, as the kernel
    // does for EVIOCGKEY.
    size_t len = std::min<size_t>(_IOC_SIZE(request), sizeof self->keys_);
    std::memcpy(arg, self->keys_, len);
    return static_cast<int>(len);
}

ssize_t FakeInput::op_read(void *ctx, void *, void *buf, size_t len)
{
    auto *self = static_cast<FakeInput *>(ctx);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->reads_++;
    // Checked before the queue, so events stay queued during an injected failure and can be read
    // once it is cleared. Failed and empty reads count in reads_ too.
    if (self->read_error_ != 0)
        return -self->read_error_;
    if (self->events_.empty())
        return -EAGAIN;
    if (len < sizeof(input_event))
        return -EINVAL;
    std::memcpy(buf, &self->events_.front(), sizeof(input_event));
    self->events_.pop_front();
    return sizeof(input_event);
}

short FakeInput::op_poll(void *ctx, void *, short events)
{
    auto *self = static_cast<FakeInput *>(ctx);
    std::lock_guard<std::mutex> guard(self->lock_);
    short ready = 0;
    if (self->error_)
        ready |= POLLERR;
    // A pending read error also counts as readable; otherwise a reader waiting for POLLIN would
    // not come to op_read to receive it.
    if (!self->events_.empty() || self->read_error_ != 0)
        ready |= POLLIN;
    // POLLERR passes even when it was not asked for, as with poll().
    return static_cast<short>(ready & (events | POLLERR));
}

} // namespace sim_devices
