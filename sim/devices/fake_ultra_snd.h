// A fake of the ultrasound front end's character device: battery and thermistor readings,
// the ADC set-up requests (recorded) and scripted recordings handed out one per start.
// Attached to the plant, a start without a scripted recording records an echo at the time of
// flight to the floor, and the readings follow the battery and the board temperature. Faults:
// no echo, battery reading out of range.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sim
{
class Plant;
}

namespace sim_devices
{

class FakeUltraSnd
{
  public:
    explicit FakeUltraSnd(std::string path = "/dev/ultra_snd");
    ~FakeUltraSnd();
    FakeUltraSnd(const FakeUltraSnd &) = delete;
    FakeUltraSnd &operator=(const FakeUltraSnd &) = delete;

    enum class Fault { none, no_echo, battery_out_of_range };

    // Reads the plant from now on (null: scripted again).
    void attach(const sim::Plant *plant);
    void set_fault(Fault fault);
    // The sample at which an echo from range_m begins.
    static size_t echo_sample(double range_m);

    void set_battery_raw(uint32_t raw);
    void set_temperature_raw(uint32_t raw);
    // Makes every later request of that number fail with -err (0 to stop).
    void fail(unsigned long request, int err);
    // A recording (one 10-bit value per sample) for a later start; without one a start
    // records silence.
    void queue_recording(std::vector<uint16_t> samples);

    int init_argument(unsigned long request) const;
    // Pulse counts sent, one per start sequence.
    std::vector<uint8_t> pulses() const;
    int starts() const;
    uint32_t buffer_bytes() const;

    static int op_open(void *ctx, const char *path, int flags, void **file);
    static void op_close(void *ctx, void *file);
    static int op_ioctl(void *ctx, void *file, unsigned long request, void *arg);
    static short op_poll(void *ctx, void *file, short events);

  private:
    void record_plant();
    void read_plant();

    std::string path_;
    const sim::Plant *plant_ = nullptr;
    Fault fault_ = Fault::none;
    mutable std::mutex lock_;
    uint32_t battery_ = 0, temperature_ = 0;
    std::vector<std::pair<unsigned long, int>> failures_;
    std::vector<std::pair<unsigned long, int>> init_args_;
    std::deque<std::vector<uint16_t>> queued_;
    std::vector<uint16_t> ready_;
    bool has_data_ = false;
    std::vector<uint8_t> pulses_;
    int starts_ = 0;
    uint32_t buffer_bytes_ = 0;
};

} // namespace sim_devices
