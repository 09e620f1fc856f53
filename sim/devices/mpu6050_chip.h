// The inertial unit on the fake I2C bus: identity, configuration registers, the data block at
// 0x3B and a FIFO behind its count (0x72) and data port (0x74). In scripted mode a test sets
// the block; fed by the plant, the chip converts each 1 kHz sample into its own axes, passes it
// through its digital low-pass filter when one is configured, and publishes one at its
// configured sample rate, in its ranges, signalling data-ready. A sample that raised
// data-ready stays unread until the data block or the FIFO is read; a real-time clock holds
// the plant until then, so that the reader takes every sample. Faults: silent (no
// acknowledge), stuck (the data stop changing), a dropped data-ready edge.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <vector>

#include "fake_i2c.h"

namespace sim
{
struct ImuSample;
}

namespace sim_devices
{

class Mpu6050Chip : public testing_drivers::I2cRegisterChip
{
  public:
    enum class Fault { none, silent, stuck };

    explicit Mpu6050Chip(uint8_t identity);

    // The identity register (WHO_AM_I).
    void set_identity(uint8_t identity);
    // The board's axis matrix, body = M · chip: the chip sees the body through its transpose.
    void set_axes(const std::array<float, 9> &matrix);
    // Called once per published sample, outside the chip's lock.
    void on_data_ready(std::function<void()> signal);

    // Scripted mode: the data block in raw counts.
    void set_block(const std::array<int16_t, 3> &acc, int16_t temperature,
                   const std::array<int16_t, 3> &gyro);
    // Scripted mode: bytes appended to the FIFO, whatever its configuration.
    void queue_fifo(const std::vector<uint8_t> &bytes);
    // Plant mode: one 1 kHz sample of the plant.
    void sample(const sim::ImuSample &s);

    // Whether the last sample that raised data-ready has been read, waiting up to `wait` for
    // it. A reader that leaves a sample unread for reader_gone_after of the platform's clock
    // (sup_time_usec) is taken for gone: true at once from then on, until it reads again.
    static constexpr std::chrono::seconds reader_gone_after{1};
    bool wait_read(std::chrono::microseconds wait);
    // For a plant in lockstep with the program, whose time stands still while a sample is
    // unread: the reader is taken for gone only once the thread that read last has ended.
    // Before the first read a sample raises data-ready only while reader_waits() (called
    // outside the chip's lock) says a thread waits on the line, and is then held until read:
    // the first read comes at a sample's instant, as every later one does, not at whatever time
    // a reader meets an edge latched before it came.
    void wait_for_live_reader(std::function<bool()> reader_waits);

    void set_fault(Fault fault);
    bool silent() const;
    // The next n data-ready edges are not raised.
    void drop_data_ready(int n);
    int samples_published() const;

    int write(const uint8_t *data, size_t len) override;
    int read(uint8_t *data, size_t len) override;
    uint8_t read_register(uint8_t reg) override;

  private:
    // A second-order low-pass at the 1 kHz internal rate, one per axis of a sensor, at the
    // bandwidth the configuration selects (none for settings 0 and 7).
    struct LowPass {
        int setting = -1; // the configuration it was designed for
        bool seeded = false;
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        std::array<double, 3> s1{}, s2{};
        void design(int setting, const double (&bandwidths_Hz)[8]);
        std::array<double, 3> step(const std::array<double, 3> &x);
    };

    bool publish_locked(const std::array<int16_t, 3> &acc, int16_t temperature,
                        const std::array<int16_t, 3> &gyro);

    mutable std::mutex lock_;
    std::condition_variable read_;
    uint8_t identity_;
    std::array<float, 9> axes_{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::function<void()> signal_;
    std::deque<uint8_t> fifo_;
    Fault fault_ = Fault::none;
    int drops_ = 0;
    LowPass acc_filter_, gyro_filter_;
    uint64_t ticks_ = 0; // 1 kHz samples since power-on
    int published_ = 0;
    bool unread_ = false;
    bool reader_gone_ = false;
    bool live_reader_ = false; // the reader's thread, not the host's time, tells it is gone
    pid_t reader_ = 0;         // the thread that read last
    std::function<bool()> reader_waits_;
    int64_t signalled_at_us_ = 0; // on the platform's clock
};

} // namespace sim_devices
