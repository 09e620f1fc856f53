// A fake V4L2 camera: serves its path through the device seam with a main stream and a private
// snapshot stream (chosen by the snapshot marker in the request flags), buffers mapped through
// the seam, queues that the driver fills with generated frames, and injected failures. Each
// frame's first four bytes hold its frame number (from 1), each snapshot's its snapshot number,
// unless a painter draws the frames. The main stream takes YUYV or UYVY at any size (another
// pixel format becomes YUYV); a format cannot change while the stream has buffers.
// Frames come from a test (produce, stamped with their number in seconds), from a wall-clock
// thread (run_clock), or from the sensor's own clock (advance): one frame each frame period of
// that clock, stamped with its time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <linux/videodev2.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_etron_bridge.h"

namespace sim_devices
{

class FakeV4l2
{
  public:
    static constexpr int main_stream = 0;
    static constexpr int snapshot_stream = 1;

    FakeV4l2(std::string path, uint32_t snapshot_marker);
    ~FakeV4l2();
    FakeV4l2(const FakeV4l2 &) = delete;
    FakeV4l2 &operator=(const FakeV4l2 &) = delete;

    // The camera bridge behind the device: its extension-unit requests go to bridge. Set
    // before the device is used.
    void set_extension_unit(FakeEtronBridge *bridge);
    // The driver grants at most n buffers per request.
    void set_max_buffers(uint32_t n);
    // n frames arrive: each fills the oldest queued buffer of the main stream (dropped when
    // none is queued).
    void produce(int n = 1);
    // Draws every later frame of the main stream into its buffer, in the stream's format,
    // instead of numbering it.
    using Painter = std::function<void(uint8_t *, const v4l2_pix_format &)>;
    void set_painter(Painter painter);
    // A frame every period_ms until the fake is destroyed.
    void run_clock(int period_ms);
    // The sensor's clock reads time_us: while streaming, a frame is taken at each frame period
    // of this clock (the first one period after the stream's start), stamped with its time
    // plus the stamp base. The clock never goes back.
    void advance(int64_t time_us);
    // What advance adds to its clock's time in the frames' stamps, us.
    void set_stamp_base(int64_t base_us);
    // The streaming parameters' time per frame (a sixtieth of a second unless set), us.
    int64_t frame_period_us() const;
    // Snapshot dequeues block while held.
    void hold_snapshots(bool hold);
    // Makes every later request of that kind fail with -err (0 to stop).
    void fail_with(unsigned long request, int err);

    v4l2_format format(int stream) const;
    v4l2_streamparm parm() const;
    // Buffers the driver holds (queued or filled and not yet dequeued).
    size_t held(int stream) const;
    int queue_requests(int stream, uint32_t index) const;
    bool streaming() const;
    int frames() const;

  private:
    struct Stream {
        uint32_t sizeimage = 0;
        uint32_t count = 0;
        std::vector<uint8_t *> memory;
        std::deque<uint32_t> queued;
        std::deque<uint32_t> filled;
        std::vector<int> queue_requests;
        std::vector<uint32_t> numbers; // the frame number each buffer holds
        std::vector<timeval> stamps;   // and its time stamp
        v4l2_format format{};
    };
    // Under the lock: a frame into the oldest queued buffer, if any; false when none.
    bool fill_locked(const timeval &stamp);
    int64_t frame_period_locked() const;
    static int op_ioctl(void *ctx, void *file, unsigned long request, void *arg);
    static short op_poll(void *ctx, void *file, short events);
    static void *op_mmap(void *ctx, void *file, size_t len, int prot, int flags, off_t offset,
                         int *err);
    static int op_munmap(void *ctx, void *file, void *addr, size_t len);
    int ioctl(unsigned long request, void *arg, std::unique_lock<std::mutex> &lock);
    int stream_of(uint32_t flags) const { return flags == marker_ ? snapshot_stream : main_stream; }

    std::string path_;
    uint32_t marker_;
    mutable std::mutex lock_;
    std::condition_variable snapshot_released_;
    Stream streams_[2];
    std::deque<std::vector<uint8_t>> storage_;
    v4l2_streamparm parm_{};
    uint32_t max_buffers_ = 32;
    bool streaming_ = false;
    bool hold_snapshots_ = false;
    unsigned long failing_ = 0;
    int error_ = 0;
    int frames_ = 0;
    int snapshots_ = 0;
    Painter painter_;
    int64_t stamp_base_us_ = 0;
    int64_t next_frame_us_ = -1; // the sensor clock's next frame; none before streaming
    FakeEtronBridge *extension_unit_ = nullptr;
    std::atomic<bool> clock_running_{false};
    std::thread clock_;
};

} // namespace sim_devices
