// A fake of the board's PWM device: serves "/dev/pwm" through the device seam and records
// every request with the words it carried. Attached to the plant, the channel ratios drive its
// motors while the motor-fault line lets them run.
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

  private:
    static int op_ioctl(void *ctx, void *file, unsigned long request, void *arg);

    std::string path_;
    mutable std::mutex lock_;
    std::vector<Request> requests_;
    sim::Plant *plant_ = nullptr;
    std::function<bool()> enabled_;
    bool recording_ = true;
    unsigned long failing_request_ = 0;
    int error_ = 0;
};

} // namespace sim_devices
