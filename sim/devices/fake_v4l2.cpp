#include "fake_v4l2.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>

#include "ozl/ozl_dev.h"

namespace sim_devices
{

namespace
{
constexpr off_t stream_offset = 1 << 24;
constexpr off_t buffer_offset = 1 << 16;
} // namespace

FakeV4l2::FakeV4l2(std::string path, uint32_t snapshot_marker)
    : path_(std::move(path)), marker_(snapshot_marker)
{
    static const ozl_dev_ops ops = {nullptr,  nullptr, nullptr, nullptr,
                                    op_ioctl, op_poll, op_mmap, op_munmap};
    ozl_dev_register(path_.c_str(), &ops, this);
}

FakeV4l2::~FakeV4l2()
{
    clock_running_ = false;
    if (clock_.joinable())
        clock_.join();
    hold_snapshots(false);
    ozl_dev_unregister(path_.c_str());
}

void FakeV4l2::set_extension_unit(FakeEtronBridge *bridge)
{
    extension_unit_ = bridge;
}

void FakeV4l2::set_max_buffers(uint32_t n)
{
    std::lock_guard<std::mutex> guard(lock_);
    max_buffers_ = n;
}

void FakeV4l2::produce(int n)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        Stream &s = streams_[main_stream];
        for (int i = 0; i < n; i++) {
            if (!streaming_ || s.queued.empty())
                continue;
            uint32_t index = s.queued.front();
            s.queued.pop_front();
            uint32_t number = static_cast<uint32_t>(++frames_);
            s.numbers[index] = number;
            if (painter_)
                painter_(s.memory[index], s.sizeimage);
            else
                std::memcpy(s.memory[index], &number, sizeof number);
            s.filled.push_back(index);
        }
    }
    ozl_dev_wake(path_.c_str());
}

void FakeV4l2::run_clock(int period_ms)
{
    clock_running_ = true;
    clock_ = std::thread([this, period_ms] {
        while (clock_running_) {
            produce(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
        }
    });
}

void FakeV4l2::set_painter(std::function<void(uint8_t *, size_t)> painter)
{
    std::lock_guard<std::mutex> guard(lock_);
    painter_ = std::move(painter);
}

void FakeV4l2::hold_snapshots(bool hold)
{
    std::lock_guard<std::mutex> guard(lock_);
    hold_snapshots_ = hold;
    snapshot_released_.notify_all();
}

void FakeV4l2::fail_with(unsigned long request, int err)
{
    std::lock_guard<std::mutex> guard(lock_);
    failing_ = request;
    error_ = err;
}

v4l2_format FakeV4l2::format(int stream) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return streams_[stream].format;
}

v4l2_streamparm FakeV4l2::parm() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return parm_;
}

size_t FakeV4l2::held(int stream) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return streams_[stream].queued.size() + streams_[stream].filled.size();
}

int FakeV4l2::queue_requests(int stream, uint32_t index) const
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto &q = streams_[stream].queue_requests;
    return index < q.size() ? q[index] : 0;
}

bool FakeV4l2::streaming() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return streaming_;
}

int FakeV4l2::frames() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
}

int FakeV4l2::op_ioctl(void *ctx, void *, unsigned long request, void *arg)
{
    auto *self = static_cast<FakeV4l2 *>(ctx);
    if (self->extension_unit_ != nullptr && FakeEtronBridge::handles(request))
        return self->extension_unit_->ioctl(request, arg);
    std::unique_lock<std::mutex> lock(self->lock_);
    if (self->error_ != 0 && self->failing_ == request)
        return -self->error_;
    return self->ioctl(request, arg, lock);
}

int FakeV4l2::ioctl(unsigned long request, void *arg, std::unique_lock<std::mutex> &lock)
{
    switch (request) {
    case VIDIOC_S_FMT: {
        auto *f = static_cast<v4l2_format *>(arg);
        Stream &s = streams_[stream_of(f->fmt.pix.priv)];
        f->fmt.pix.sizeimage = f->fmt.pix.width * f->fmt.pix.height * 2;
        s.format = *f;
        s.sizeimage = f->fmt.pix.sizeimage;
        return 0;
    }
    case VIDIOC_G_PARM:
        *static_cast<v4l2_streamparm *>(arg) = parm_;
        return 0;
    case VIDIOC_S_PARM:
        parm_ = *static_cast<v4l2_streamparm *>(arg);
        return 0;
    case VIDIOC_REQBUFS: {
        auto *r = static_cast<v4l2_requestbuffers *>(arg);
        Stream &s = streams_[stream_of(r->capabilities)];
        s.count = std::min(r->count, max_buffers_);
        s.queued.clear();
        s.filled.clear();
        s.memory.clear();
        s.queue_requests.assign(s.count, 0);
        s.numbers.assign(s.count, 0);
        for (uint32_t i = 0; i < s.count; i++)
            s.memory.push_back(storage_.emplace_back(s.sizeimage).data());
        r->count = s.count;
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto *b = static_cast<v4l2_buffer *>(arg);
        int stream = stream_of(b->flags);
        if (b->index >= streams_[stream].count)
            return -EINVAL;
        b->length = streams_[stream].sizeimage;
        b->bytesused = 0;
        b->m.offset = static_cast<uint32_t>(stream * stream_offset + b->index * buffer_offset);
        return 0;
    }
    case VIDIOC_QBUF: {
        auto *b = static_cast<v4l2_buffer *>(arg);
        Stream &s = streams_[stream_of(b->flags)];
        if (b->index >= s.count)
            return -EINVAL;
        for (uint32_t i : s.queued)
            if (i == b->index)
                return -EINVAL;
        for (uint32_t i : s.filled)
            if (i == b->index)
                return -EINVAL;
        s.queued.push_back(b->index);
        s.queue_requests[b->index]++;
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto *b = static_cast<v4l2_buffer *>(arg);
        int stream = stream_of(b->flags);
        Stream &s = streams_[stream];
        if (stream == snapshot_stream) {
            snapshot_released_.wait(lock, [this] { return !hold_snapshots_; });
            if (s.queued.empty())
                return -EAGAIN;
            uint32_t index = s.queued.front();
            s.queued.pop_front();
            uint32_t number = static_cast<uint32_t>(++snapshots_);
            std::memcpy(s.memory[index], &number, sizeof number);
            b->index = index;
            b->bytesused = 1000 + number;
            return 0;
        }
        if (s.filled.empty())
            return -EAGAIN;
        b->index = s.filled.front();
        s.filled.pop_front();
        b->bytesused = s.sizeimage;
        uint32_t number = s.numbers[b->index];
        b->timestamp.tv_sec = number;
        b->timestamp.tv_usec = 500;
        b->sequence = number;
        return 0;
    }
    case VIDIOC_STREAMON:
        streaming_ = true;
        return 0;
    case VIDIOC_STREAMOFF:
        streaming_ = false;
        streams_[main_stream].queued.clear();
        streams_[main_stream].filled.clear();
        return 0;
    default:
        return -ENOTTY;
    }
}

short FakeV4l2::op_poll(void *ctx, void *, short events)
{
    auto *self = static_cast<FakeV4l2 *>(ctx);
    std::lock_guard<std::mutex> guard(self->lock_);
    return static_cast<short>(self->streams_[main_stream].filled.empty() ? 0 : (events & POLLIN));
}

void *FakeV4l2::op_mmap(void *ctx, void *, size_t len, int, int, off_t offset, int *err)
{
    auto *self = static_cast<FakeV4l2 *>(ctx);
    std::lock_guard<std::mutex> guard(self->lock_);
    Stream &s = self->streams_[offset / stream_offset];
    uint32_t index = static_cast<uint32_t>((offset % stream_offset) / buffer_offset);
    if (index >= s.count || len > s.sizeimage) {
        *err = -EINVAL;
        return nullptr;
    }
    return s.memory[index];
}

int FakeV4l2::op_munmap(void *, void *, void *, size_t)
{
    return 0;
}

} // namespace sim_devices
