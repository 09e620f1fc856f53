// A fake of the barometer's input-event device: events pushed by the test are read one at a
// time, and a reader polling the device is woken by each push.
#pragma once

#include <linux/input.h>

#include <deque>
#include <mutex>
#include <string>

namespace hal_fakes
{

class FakeBaroEvent
{
  public:
    explicit FakeBaroEvent(std::string path = "/dev/input/baro_event");
    ~FakeBaroEvent();
    FakeBaroEvent(const FakeBaroEvent &) = delete;
    FakeBaroEvent &operator=(const FakeBaroEvent &) = delete;

    void push(uint16_t type, uint16_t code, int32_t value);
    bool drained() const;
    int open_files() const;

    static int op_open(void *ctx, const char *path, int flags, void **file);
    static void op_close(void *ctx, void *file);
    static ssize_t op_read(void *ctx, void *file, void *buf, size_t len);
    static short op_poll(void *ctx, void *file, short events);

  private:
    std::string path_;
    mutable std::mutex lock_;
    std::deque<input_event> events_;
    int open_ = 0;
};

} // namespace hal_fakes
