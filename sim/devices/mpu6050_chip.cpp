/*
 * Simulates an inertial sensor's registers, FIFO and data-ready signal. Each plant sample is
 * turned into the chip's axes, filtered, scaled to counts by the ranges the host has written,
 * stored, and then signalled. The signal marks the sample unread until a read of the data block or
 * the FIFO port clears the mark, which is what wait_read blocks on. One mutex guards the shared
 * state, and the callbacks run with it released.
 */
#include "mpu6050_chip.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

#include "ozl/sup_time.h"
#include "plant.h"

namespace sim_devices
{

namespace
{

constexpr uint8_t reg_smplrt_div = 0x19, reg_config = 0x1A, reg_gyro_config = 0x1B,
                  reg_accel_config = 0x1C, reg_accel_config2 = 0x1D, reg_fifo_en = 0x23,
                  reg_int_enable = 0x38, reg_data = 0x3B, reg_user_ctrl = 0x6A,
                  reg_fifo_count = 0x72, reg_fifo_r_w = 0x74, reg_who_am_i = 0x75;
constexpr uint8_t fifo_enable = 0x40, fifo_reset = 0x04;
constexpr uint8_t data_block_size = 14; // accelerometer, temperature, gyroscope
constexpr uint8_t fifo_gyro = 0x70, fifo_accel = 0x08;
constexpr size_t fifo_size = 1024;
constexpr double standard_gravity = 9.80665;
constexpr uint8_t icm20608_identity = 0xAF;
constexpr double internal_rate_Hz = 1000;
// The data sheet's bandwidths by low-pass setting; 0 and 7 run unfiltered at 8 kHz, which the
// plant's 1 kHz samples cannot show.
constexpr double acc_bandwidths_Hz[8] = {0, 184, 94, 44, 21, 10, 5, 0};
constexpr double gyro_bandwidths_Hz[8] = {0, 188, 98, 42, 20, 10, 5, 0};

// Clamped before the narrowing cast, so 40000 counts become 32767 instead of wrapping to a
// negative value.
int16_t saturate(double counts)
{
    return static_cast<int16_t>(std::clamp(std::lround(counts), -32768L, 32767L));
}

// High byte first: -2 is stored as 0xFF, 0xFE.
void put16(std::array<uint8_t, 256> &regs, uint8_t at, int16_t v)
{
    regs[at] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    regs[at + 1] = static_cast<uint8_t>(v);
}

} // namespace

Mpu6050Chip::Mpu6050Chip(uint8_t identity) : identity_(identity)
{
    // The register is what the host reads; identity_ separately selects the temperature scale and
    // the accelerometer's filter register, so a host write here would not change those.
    regs[reg_who_am_i] = identity;
}

void Mpu6050Chip::set_identity(uint8_t identity)
{
    std::lock_guard<std::mutex> guard(lock_);
    identity_ = identity;
    regs[reg_who_am_i] = identity;
}

void Mpu6050Chip::queue_fifo(const std::vector<uint8_t> &bytes)
{
    std::lock_guard<std::mutex> guard(lock_);
    fifo_.insert(fifo_.end(), bytes.begin(), bytes.end());
}

void Mpu6050Chip::set_axes(const std::array<float, 9> &matrix)
{
    std::lock_guard<std::mutex> guard(lock_);
    axes_ = matrix;
}

void Mpu6050Chip::on_data_ready(std::function<void()> signal)
{
    std::lock_guard<std::mutex> guard(lock_);
    signal_ = std::move(signal);
}

void Mpu6050Chip::set_fault(Fault fault)
{
    std::lock_guard<std::mutex> guard(lock_);
    fault_ = fault;
    // A silent chip cannot be read: its last sample is not waited for.
    if (fault == Fault::silent) {
        unread_ = false;
        read_.notify_all();
    }
}

bool Mpu6050Chip::silent() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return fault_ == Fault::silent;
}

void Mpu6050Chip::drop_data_ready(int n)
{
    std::lock_guard<std::mutex> guard(lock_);
    drops_ += n;
}

int Mpu6050Chip::samples_published() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return published_;
}

// Counts go in as given, past the axes, filters and divider, and no data-ready signal follows.
void Mpu6050Chip::set_block(const std::array<int16_t, 3> &acc, int16_t temperature,
                            const std::array<int16_t, 3> &gyro)
{
    std::lock_guard<std::mutex> guard(lock_);
    publish_locked(acc, temperature, gyro);
}

// A Butterworth design by the bilinear transform, warped to keep the bandwidth; the first
// sample after a design fills the state, as a chip that has been running for a while.
void Mpu6050Chip::LowPass::design(int wanted, const double (&bandwidths_Hz)[8])
{
    // sample() calls this every time; an unchanged setting must keep the filter's state.
    if (wanted == setting)
        return;
    setting = wanted;
    seeded = false;
    double bandwidth = bandwidths_Hz[wanted & 7];
    // With b0 = 1 and the other coefficients 0, step() returns its input unchanged.
    if (bandwidth <= 0) {
        b0 = 1;
        b1 = b2 = a1 = a2 = 0;
        return;
    }
    // These coefficients give a gain of 1 at zero frequency, (b0 + b1 + b2) / (1 + a1 + a2) = 1,
    // which the seeding in step() relies on.
    double k = std::tan(M_PI * bandwidth / internal_rate_Hz);
    double norm = 1 / (1 + M_SQRT2 * k + k * k);
    b0 = k * k * norm;
    b1 = 2 * b0;
    b2 = b0;
    a1 = 2 * (k * k - 1) * norm;
    a2 = (1 - M_SQRT2 * k + k * k) * norm;
}

std::array<double, 3> Mpu6050Chip::LowPass::step(const std::array<double, 3> &x)
{
    std::array<double, 3> y;
    for (int i = 0; i < 3; i++) {
        if (!seeded) {
            // The steady state of a constant input x: y = x.
            s1[i] = x[i] * (1 - b0);
            s2[i] = x[i] * (b2 - a2);
        }
        y[i] = b0 * x[i] + s1[i];
        // s1 takes the previous step's s2, so it must be updated before s2 is.
        s1[i] = b1 * x[i] - a1 * y[i] + s2[i];
        s2[i] = b2 * x[i] - a2 * y[i];
    }
    seeded = true;
    return y;
}

// Stores one sample in the data block (and the FIFO when enabled); true when data-ready
// should be raised.
bool Mpu6050Chip::publish_locked(const std::array<int16_t, 3> &acc, int16_t temperature,
                                 const std::array<int16_t, 3> &gyro)
{
    // The registers, FIFO and count stay as they were, yet data-ready is still raised, whatever
    // the interrupt enable bit says.
    if (fault_ == Fault::stuck)
        return true;
    for (int i = 0; i < 3; i++) {
        put16(regs, static_cast<uint8_t>(reg_data + 2 * i), acc[i]);
        put16(regs, static_cast<uint8_t>(reg_data + 8 + 2 * i), gyro[i]);
    }
    put16(regs, reg_data + 6, temperature);
    if (regs[reg_user_ctrl] & fifo_enable) {
        auto push = [this](int16_t v) {
            // Room is checked for each value, not each sample: with 1020 bytes held, two more
            // values fit and the rest are dropped.
            if (fifo_.size() + 2 > fifo_size)
                return;
            fifo_.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
            fifo_.push_back(static_cast<uint8_t>(v));
        };
        if (regs[reg_fifo_en] & fifo_accel)
            for (int16_t v : acc)
                push(v);
        if (regs[reg_fifo_en] & fifo_gyro)
            for (int16_t v : gyro)
                push(v);
    }
    published_++;
    return (regs[reg_int_enable] & 0x01) != 0;
}

void Mpu6050Chip::sample(const sim::ImuSample &s)
{
    // Copied under the lock and called after its release, since a handler that reads the chip at
    // once would otherwise deadlock on lock_.
    std::function<void()> signal;
    bool before_first_read = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // chip = Mᵀ · body, filtered at the internal rate whatever the published rate.
        std::array<double, 3> a{}, g{};
        // axes_ holds M row by row; index 3 * j + i takes row j, column i, which gives the
        // transpose.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                a[i] += axes_[3 * j + i] * s.specific_force[j];
                g[i] += axes_[3 * j + i] * s.rates[j];
            }
        int low_pass = regs[reg_config] & 0x07;
        gyro_filter_.design(low_pass, gyro_bandwidths_Hz);
        acc_filter_.design(identity_ == icm20608_identity ? regs[reg_accel_config2] & 0x07
                                                          : low_pass,
                           acc_bandwidths_Hz);
        // Both filters step on every sample, before the divider can skip it, so their state
        // follows the internal rate.
        a = acc_filter_.step(a);
        g = gyro_filter_.step(g);
        // Sample rate: 1 kHz with the low-pass filter on, divided by 1 + SMPLRT_DIV, on the
        // internal clock that runs from power-on: the samples' phase does not follow the
        // moment the divider was written, which the host's pace decides.
        int divider = 1 + regs[reg_smplrt_div];
        bool filtered = low_pass != 0;
        // ticks_ advances on every sample. A register value of 3 gives divider 4: ticks 0, 4 and 8
        // are due, 250 samples a second.
        const bool due = ticks_++ % divider == 0;
        if (filtered && !due)
            return;
        // Counts per rad/s. Range bits of 3 give 131 / 8 = 16.375 counts per degree/s, about 938
        // per rad/s.
        double gyro_lsb = 131.0 / (1 << ((regs[reg_gyro_config] >> 3) & 3)) * 180.0 / M_PI;
        // Counts per m/s²: with range bits of 0, one standard gravity gives 16384.
        double acc_lsb = 16384.0 / (1 << ((regs[reg_accel_config] >> 3) & 3)) / standard_gravity;
        std::array<int16_t, 3> acc, gyro;
        for (int i = 0; i < 3; i++) {
            acc[i] = saturate(a[i] * acc_lsb);
            gyro[i] = saturate(g[i] * gyro_lsb);
        }
        // At 25 °C the first scale gives 0 and the second -3920.
        int16_t temperature = identity_ == icm20608_identity
                                  ? saturate((s.temperature_C - 25.0) * 326.8)
                                  : saturate((s.temperature_C - 36.53) * 340.0);
        // Publishing comes first in the condition, so a silent chip still stores and counts the
        // sample and only its signal is withheld.
        if (!publish_locked(acc, temperature, gyro) || fault_ == Fault::silent)
            return;
        if (drops_ > 0) {
            drops_--;
            return;
        }
        signal = signal_;
        before_first_read = live_reader_ && reader_ == 0;
        // Marked before the signal goes out, so that a reader that answers at once clears the
        // mark. Once the reader is gone, nothing is marked until a read resets reader_gone_.
        if (signal && !reader_gone_ && !before_first_read) {
            unread_ = true;
            signalled_at_us_ = sup_time_usec();
        }
    }
    if (before_first_read) {
        // Asked without the lock, until a first read sets reader_. A false answer withholds this
        // signal; the sample stays in the registers.
        if (!reader_waits_ || !reader_waits_())
            return;
        std::lock_guard<std::mutex> guard(lock_);
        unread_ = signal != nullptr;
    }
    if (signal)
        signal();
}

void Mpu6050Chip::wait_for_live_reader(std::function<bool()> reader_waits)
{
    std::lock_guard<std::mutex> guard(lock_);
    live_reader_ = true;
    reader_waits_ = std::move(reader_waits);
}

// True when no sample is left unread or its reader is gone; false when the wait ran out and the
// reader may still come.
bool Mpu6050Chip::wait_read(std::chrono::microseconds wait)
{
    std::unique_lock<std::mutex> guard(lock_);
    if (read_.wait_for(guard, wait, [this] { return !unread_; }))
        return true;
    // Signal 0 delivers nothing and only tests whether the thread exists; ESRCH means it has
    // ended. Without a live reader, the time since the last marked signal decides.
    bool gone =
        live_reader_
            ? reader_ != 0 && syscall(SYS_tgkill, getpid(), reader_, 0) != 0 && errno == ESRCH
            : sup_time_usec() - signalled_at_us_ >=
                  std::chrono::duration_cast<std::chrono::microseconds>(reader_gone_after).count();
    if (!gone)
        return false;
    // Clearing the mark as well lets later waits return at once instead of each running to its
    // limit.
    unread_ = false;
    reader_gone_ = true;
    return true;
}

int Mpu6050Chip::write(const uint8_t *data, size_t len)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (fault_ == Fault::silent)
        return -EREMOTEIO;
    // A write of USER_CTRL with its reset bit empties the FIFO; the register keeps the value
    // written.
    bool resets = len >= 2 && data[0] <= reg_user_ctrl && reg_user_ctrl < data[0] + len - 1 &&
                  (data[1 + reg_user_ctrl - data[0]] & fifo_reset) != 0;
    // The reset bit counts anywhere in a burst: a write starting at 0x69 with two values carries
    // USER_CTRL in data[2].
    if (resets)
        fifo_.clear();
    return I2cRegisterChip::write(data, len);
}

int Mpu6050Chip::read(uint8_t *data, size_t len)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (fault_ == Fault::silent)
        return -EREMOTEIO;
    // Only a read that starts in the data block or at the FIFO port counts as taking the sample;
    // reading the identity or the FIFO count does not.
    if ((pointer >= reg_data && pointer < reg_data + data_block_size) || pointer == reg_fifo_r_w) {
        unread_ = false;
        reader_gone_ = false;
        // The calling thread becomes the one whose life wait_read checks.
        reader_ = gettid();
        read_.notify_all();
    }
    // The FIFO port does not advance the register pointer.
    if (pointer == reg_fifo_r_w) {
        for (size_t i = 0; i < len; i++)
            data[i] = read_register(reg_fifo_r_w);
        return 0;
    }
    return I2cRegisterChip::read(data, len);
}

// Takes no lock itself: read() calls it with lock_ held. The FIFO count is computed from the
// queue, high byte first, and each read of the port removes a byte, or gives 0 when the FIFO is
// empty.
uint8_t Mpu6050Chip::read_register(uint8_t reg)
{
    switch (reg) {
    case reg_fifo_count:
        return static_cast<uint8_t>(fifo_.size() >> 8);
    case reg_fifo_count + 1:
        return static_cast<uint8_t>(fifo_.size());
    case reg_fifo_r_w: {
        if (fifo_.empty())
            return 0;
        uint8_t v = fifo_.front();
        fifo_.pop_front();
        return v;
    }
    default:
        return regs[reg];
    }
}

} // namespace sim_devices
