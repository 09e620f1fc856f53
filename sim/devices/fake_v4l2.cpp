/*
 * Imitates a V4L2 camera with a main and a snapshot stream, serving ioctl, poll and mmap on a
 * registered path. On the main stream a queued buffer is filled when a frame is produced and
 * handed back by DQBUF; the snapshot stream makes its picture inside DQBUF. Frames come from
 * produce(), from the thread of run_clock() or from advance() with a given time, and all go
 * through fill_locked(). The format must be set before buffers are requested, since it decides
 * their size. One mutex guards the stream state.
 */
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
// A mapping offset carries both stream and buffer: stream 1, buffer 2 is 16777216 + 131072 =
// 16908288, which op_mmap splits again. Indexes must stay below 256, or they would run into the
// next stream.
constexpr off_t stream_offset = 1 << 24;
constexpr off_t buffer_offset = 1 << 16;
// 16666 us, used until VIDIOC_S_PARM sets a period with no zero in it.
constexpr int64_t default_period_us = 1000000 / 60;

bool paintable(uint32_t pixelformat)
{
    return pixelformat == V4L2_PIX_FMT_YUYV || pixelformat == V4L2_PIX_FMT_UYVY;
}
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
    // The clock thread calls produce() on this object, so it has to end before the members are
    // destroyed.
    clock_running_ = false;
    if (clock_.joinable())
        clock_.join();
    // Lets go a DQBUF that is waiting on held snapshots before the path is unregistered.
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

bool FakeV4l2::fill_locked(const timeval &stamp)
{
    Stream &s = streams_[main_stream];
    // With the stream off or no buffer queued the frame is lost and frames_ does not move, so
    // sequence numbers show no gap. The caller must hold lock_.
    if (!streaming_ || s.queued.empty())
        return false;
    uint32_t index = s.queued.front();
    s.queued.pop_front();
    uint32_t number = static_cast<uint32_t>(++frames_);
    s.numbers[index] = number;
    s.stamps[index] = stamp;
    // The painter runs under lock_, so it must not call this object's locking methods. Without
    // one, the frame number goes into the first four bytes, where a test can read it.
    if (painter_)
        painter_(s.memory[index], s.format.fmt.pix);
    else
        std::memcpy(s.memory[index], &number, sizeof number);
    s.filled.push_back(index);
    return true;
}

void FakeV4l2::produce(int n)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (int i = 0; i < n; i++) {
            // The stamp follows the frame number: the first frame is at 1 s and 500 us, the second
            // at 2 s and 500 us.
            timeval numbered = {static_cast<time_t>(frames_ + 1), 500};
            fill_locked(numbered);
        }
    }
    // Done after lock_ is released, because op_poll needs that lock to look for filled buffers.
    ozl_dev_wake(path_.c_str());
}

void FakeV4l2::advance(int64_t time_us)
{
    bool filled = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!streaming_) {
            // Forgetting the schedule makes a restarted stream wait a full period before its first
            // frame.
            next_frame_us_ = -1;
            return;
        }
        const int64_t period = frame_period_locked();
        // The first call only sets the due time. With a period of 16666, a first call at 1000
        // makes the frame due at 17666; a next call at 60000 then takes one frame and moves the
        // due time to 67664, still on the same grid.
        if (next_frame_us_ < 0)
            next_frame_us_ = time_us + period;
        if (time_us < next_frame_us_)
            return;
        // A clock that jumped over several periods takes one frame, at its time.
        while (next_frame_us_ <= time_us)
            next_frame_us_ += period;
        // The base shifts only the stamp; the schedule itself stays in the caller's time.
        int64_t stamp = stamp_base_us_ + time_us;
        filled = fill_locked(
            {static_cast<time_t>(stamp / 1000000), static_cast<suseconds_t>(stamp % 1000000)});
    }
    if (filled)
        ozl_dev_wake(path_.c_str());
}

void FakeV4l2::set_stamp_base(int64_t base_us)
{
    std::lock_guard<std::mutex> guard(lock_);
    stamp_base_us_ = base_us;
}

int64_t FakeV4l2::frame_period_us() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return frame_period_locked();
}

int64_t FakeV4l2::frame_period_locked() const
{
    const v4l2_fract &t = parm_.parm.capture.timeperframe;
    if (t.numerator == 0 || t.denominator == 0)
        return default_period_us;
    // The period is a fraction of a second, so 1/30 gives 33333 us. Multiplying in 64 bits keeps a
    // large numerator from overflowing.
    return int64_t{t.numerator} * 1000000 / t.denominator;
}

void FakeV4l2::run_clock(int period_ms)
{
    clock_running_ = true;
    // Call this once per object: assigning to a std::thread that is still joinable terminates the
    // program.
    clock_ = std::thread([this, period_ms] {
        while (clock_running_) {
            produce(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
        }
    });
}

void FakeV4l2::set_painter(Painter painter)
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
    // Buffers the device has: those waiting for a frame and those filled but not yet dequeued.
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
    // Extension unit requests leave before the lock and the scripted failure, so fail_with does
    // not affect them.
    if (self->extension_unit_ != nullptr && FakeEtronBridge::handles(request))
        return self->extension_unit_->ioctl(request, arg);
    std::unique_lock<std::mutex> lock(self->lock_);
    if (self->error_ != 0 && self->failing_ == request)
        return -self->error_;
    // The lock is passed on so that a snapshot DQBUF can give it up while it waits.
    return self->ioctl(request, arg, lock);
}

int FakeV4l2::ioctl(unsigned long request, void *arg, std::unique_lock<std::mutex> &lock)
{
    switch (request) {
    case VIDIOC_S_FMT: {
        auto *f = static_cast<v4l2_format *>(arg);
        int stream = stream_of(f->fmt.pix.priv);
        Stream &s = streams_[stream];
        // The format is fixed while buffers exist, as their memory was sized from it. Requesting
        // zero buffers makes it changeable again.
        if (s.count > 0)
            return -EBUSY;
        // An unsupported main format is replaced rather than refused, so the caller has to look at
        // what came back in the structure.
        if (stream == main_stream && !paintable(f->fmt.pix.pixelformat))
            f->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        // Two bytes per pixel: 640 by 480 gives 1280 bytes per line and 614400 in all.
        f->fmt.pix.bytesperline = f->fmt.pix.width * 2;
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
        // The caller may get fewer than it asked for, 4 out of 8 with a limit of 4, and learns the
        // number from r->count.
        s.count = std::min(r->count, max_buffers_);
        s.queued.clear();
        s.filled.clear();
        s.memory.clear();
        s.queue_requests.assign(s.count, 0);
        s.numbers.assign(s.count, 0);
        s.stamps.assign(s.count, timeval{});
        // New blocks are added to storage_ and the old ones are not removed here, so addresses
        // mapped before a repeated request stay valid.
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
        // A buffer the device already has, queued or filled, is refused; otherwise one index could
        // be handed out twice.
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
            // Waiting releases lock_, so hold_snapshots(false) and the main stream can go on
            // meanwhile. The queue is looked at only afterwards, since it may have changed.
            snapshot_released_.wait(lock, [this] { return !hold_snapshots_; });
            if (s.queued.empty())
                return -EAGAIN;
            uint32_t index = s.queued.front();
            s.queued.pop_front();
            uint32_t number = static_cast<uint32_t>(++snapshots_);
            std::memcpy(s.memory[index], &number, sizeof number);
            b->index = index;
            // The size differs for each snapshot, 1001 bytes for the first and 1002 for the
            // second, so a test can tell them apart.
            b->bytesused = 1000 + number;
            return 0;
        }
        if (s.filled.empty())
            return -EAGAIN;
        b->index = s.filled.front();
        s.filled.pop_front();
        b->bytesused = s.sizeimage;
        b->timestamp = s.stamps[b->index];
        b->sequence = s.numbers[b->index];
        return 0;
    }
    case VIDIOC_STREAMON:
        streaming_ = true;
        next_frame_us_ = -1;
        return 0;
    case VIDIOC_STREAMOFF:
        streaming_ = false;
        // The main stream's buffers go back to the application unfilled and must be queued again
        // after a restart; snapshot buffers stay queued.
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
    // Only main stream frames make the device readable; a queued snapshot buffer does not.
    return static_cast<short>(self->streams_[main_stream].filled.empty() ? 0 : (events & POLLIN));
}

void *FakeV4l2::op_mmap(void *ctx, void *, size_t len, int, int, off_t offset, int *err)
{
    auto *self = static_cast<FakeV4l2 *>(ctx);
    std::lock_guard<std::mutex> guard(self->lock_);
    Stream &s = self->streams_[offset / stream_offset];
    uint32_t index = static_cast<uint32_t>((offset % stream_offset) / buffer_offset);
    // An index past the granted count, or a length larger than the buffer, would reach memory
    // outside the stream's blocks.
    if (index >= s.count || len > s.sizeimage) {
        *err = -EINVAL;
        return nullptr;
    }
    return s.memory[index];
}

int FakeV4l2::op_munmap(void *, void *, void *, size_t)
{
    // The memory belongs to storage_, so unmapping has nothing to free.
    return 0;
}

} // namespace sim_devices
