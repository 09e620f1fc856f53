// A fake input-event device: serves its path through the device seam with a key-state bitmap
// for EVIOCGKEY, a queue of events read one at a time (each push wakes pollers), open-file
// counting and injected failures.
#pragma once

#include <cstdint>
#include <deque>
#include <linux/input.h>
#include <mutex>
#include <string>

namespace sim_devices
{

class FakeInput
{
  public:
    explicit FakeInput(std::string path);
    ~FakeInput();
    FakeInput(const FakeInput &) = delete;
    FakeInput &operator=(const FakeInput &) = delete;

    void set_key(int code, bool down);
    // Queues one event and wakes the pollers.
    void push(uint16_t type, uint16_t code, int32_t value);
    // Makes the key-state request, or every read, fail with -err (0 to stop).
    void fail_key_state(int err);
    void fail_reads(int err);
    // Reports POLLERR from now on.
    void raise_error();
    int reads() const;
    bool drained() const;
    int open_files() const;

  private:
    static int op_open(void *ctx, const char *path, int flags, void **file);
    static void op_close(void *ctx, void *file);
    static int op_ioctl(void *ctx, void *file, unsigned long request, void *arg);
    static ssize_t op_read(void *ctx, void *file, void *buf, size_t len);
    static short op_poll(void *ctx, void *file, short events);

    std::string path_;
    mutable std::mutex lock_;
    uint8_t keys_[KEY_MAX / 8 + 1] = {};
    std::deque<input_event> events_;
    int key_state_error_ = 0;
    int read_error_ = 0;
    bool error_ = false;
    int reads_ = 0;
    int open_ = 0;
};

} // namespace sim_devices
