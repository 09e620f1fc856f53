// A fake of the board's PWM device: serves "/dev/pwm" through the device seam and records
// every request with the words it carried. Attached to the plant, the channel ratios drive its
// motors while the motor-fault line lets them run. Single channels are also served: a
// descriptor claims one, sets it up, starts, stops and releases it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim
{
class Plant;
}

namespace sim_devices
{

class FakePwm
{
  public:
    struct Request {
        unsigned long request;
        std::vector<uint32_t> words; // four for speeds and ratios, one for the start mask
    };

    // One channel as the single-channel requests left it.
    struct Channel {
        bool claimed = false;
        int frequency = 0;
        int ratio = -1; // the 8-bit mode's ratio, -1 when never set
        int width = 0;
        int starts = 0;
        int stops = 0;
        int releases = 0;
    };
    static constexpr int channels = 8;

    explicit FakePwm(std::string path = "/dev/pwm");
    ~FakePwm();
    FakePwm(const FakePwm &) = delete;
    FakePwm &operator=(const FakePwm &) = delete;

    // Drives the plant from now on; enabled tells whether the motor driver may run.
    void attach(sim::Plant *plant, std::function<bool()> enabled);
    // Whether requests are recorded (on by default); a long run turns it off.
    void record_requests(bool on);

    // Makes every later request of that kind fail with -err (0 to stop).
    void fail_with(unsigned long request, int err);
    std::vector<Request> requests() const;
    // The words of the last request of that kind, empty when none.
    std::vector<uint32_t> last(unsigned long request) const;
    void clear();

    Channel channel(int number) const;
    // Claims of that channel fail with -EBUSY.
    void refuse_channel(int number);

  private:
    struct File {
        int channel = -1;
    };
    static int op_open(void *ctx, const char *path, int flags, void **file);
    static void op_close(void *ctx, void *file);
    static int op_ioctl(void *ctx, void *file, unsigned long request, void *arg);
    // A single-channel request; -ENOTTY for others.
    int channel_request(File *file, unsigned long request, void *arg);

    std::string path_;
    mutable std::mutex lock_;
    std::vector<Request> requests_;
    sim::Plant *plant_ = nullptr;
    std::function<bool()> enabled_;
    bool recording_ = true;
    unsigned long failing_request_ = 0;
    int error_ = 0;
    Channel channels_[channels];
    int refused_ = -1;
};

} // namespace sim_devices
