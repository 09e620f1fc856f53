/*
 * Emulates the ultrasound front end behind a registered device path: tests script readings,
 * failures and recordings, and the driver meets them through ioctl and poll. A start fills ready_
 * with the next queued recording, the plant's echo or silence, and raises has_data_, which poll
 * reports until READ_ADC has copied the samples out. The buffer size must be set before a start,
 * because the recording takes its length from it. One lock guards this state, and the two plant
 * helpers expect it to be held.
 */
#include "fake_ultra_snd.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Sources/Ultrasound/hal_rv9i_adc.h"
#include "Sources/Ultrasound/hal_rv9i_us.h"
#include "Sources/Ultrasound/hal_ultra_snd.h"
#include "Sources/Ultrasound/hal_ultrasound.h"
#include "ozl/ozl_dev.h"
#include "plant.h"

namespace sim_devices
{

namespace
{

// The board's dividers in front of the 10-bit converter.
constexpr double battery_volts_per_count = 4.622e-3;
constexpr double thermistor_volts_per_count = 3.274e-3;
constexpr uint32_t out_of_range_raw = 2 * HAL_ULTRA_SND_RAW_MAX;
constexpr double cone_rad = 0.35;
constexpr size_t echo_length = 40;
constexpr uint16_t echo_amplitude = 1000;
constexpr double board_warmth_K = 10;

uint32_t counts(double volts, double per_count)
{
    // At 4.622e-3 volts per count, 4.0 V gives 865, and anything above about 4.73 V stays at 1023,
    // the top of the 10-bit range.
    return static_cast<uint32_t>(std::clamp(std::lround(volts / per_count), 0L, 1023L));
}

// The thermistor voltage at which the driver's conversion gives celsius (it falls as the
// voltage rises).
double thermistor_volts(double celsius, double battery_V)
{
    // Forty halvings of the span from 0 to battery_V leave an interval far narrower than one
    // converter count. A midpoint that converts to more than celsius is too low a voltage, so lo
    // moves up.
    double lo = 0, hi = battery_V;
    for (int i = 0; i < 40; i++) {
        double mid = (lo + hi) / 2;
        if (HAL_RV9I_thermistor_temperature(static_cast<float>(mid),
                                            static_cast<float>(battery_V)) > celsius)
            lo = mid;
        else
            hi = mid;
    }
    return (lo + hi) / 2;
}

const ozl_dev_ops ops = {FakeUltraSnd::op_open,  FakeUltraSnd::op_close, nullptr, nullptr,
                         FakeUltraSnd::op_ioctl, FakeUltraSnd::op_poll,  nullptr, nullptr};
} // namespace

FakeUltraSnd::FakeUltraSnd(std::string path) : path_(std::move(path))
{
    // Failing here stops the test at once, rather than later when the driver finds no device.
    if (ozl_dev_register(path_.c_str(), &ops, this) != 0)
        throw std::runtime_error("cannot register " + path_);
}

FakeUltraSnd::~FakeUltraSnd()
{
    ozl_dev_unregister(path_.c_str());
}

void FakeUltraSnd::attach(const sim::Plant *plant)
{
    std::lock_guard<std::mutex> g(lock_);
    plant_ = plant;
}

void FakeUltraSnd::set_fault(Fault fault)
{
    std::lock_guard<std::mutex> g(lock_);
    fault_ = fault;
}

size_t FakeUltraSnd::echo_sample(double range_m)
{
    // Sound goes to the floor and back, so a range of 1.5 m is 3 m of travel; divided by the speed
    // of sound that is a time, and the ADC frequency turns it into a sample index.
    return static_cast<size_t>(
        std::lround(range_m * 2 * HAL_RV9I_ADC_FREQUENCY / double(HAL_US_SOUND_SPEED)));
}

// Under the lock: silence with the floor's echo at its time of flight.
void FakeUltraSnd::record_plant()
{
    // A recording no longer than one echo has no room for it and stays silent.
    if (fault_ == Fault::no_echo || ready_.size() <= echo_length)
        return;
    // This is echo_sample solved for the range, with echo_length samples kept free at the end: the
    // farthest floor whose whole echo still fits.
    double max_range =
        double(ready_.size() - echo_length) * HAL_US_SOUND_SPEED / (2.0 * HAL_RV9I_ADC_FREQUENCY);
    double range = plant_->echo_range_m(max_range, cone_rad);
    // No usable range from the plant leaves the recording silent.
    if (range <= 0)
        return;
    // Sample 0 stays silent even when a very short range rounds to it.
    size_t begin = std::max<size_t>(echo_sample(range), 1);
    for (size_t i = begin; i < begin + echo_length && i < ready_.size(); i++)
        ready_[i] = echo_amplitude;
}

// Under the lock: the battery and thermistor readings of the present state.
void FakeUltraSnd::read_plant()
{
    double battery = plant_->battery_reading_V();
    // The fault changes only the reported count. The thermistor voltage below is still worked out
    // from the true battery voltage, so the temperature reading is not disturbed.
    battery_ = fault_ == Fault::battery_out_of_range ? out_of_range_raw
                                                     : counts(battery, battery_volts_per_count);
    // The board is taken as 10 K warmer than the air: 293.15 K outside gives 30 degrees Celsius
    // here.
    double celsius = plant_->air().temperature_K + board_warmth_K - 273.15;
    temperature_ = counts(thermistor_volts(celsius, battery), thermistor_volts_per_count);
}

void FakeUltraSnd::set_battery_raw(uint32_t raw)
{
    std::lock_guard<std::mutex> g(lock_);
    battery_ = raw;
}

void FakeUltraSnd::set_temperature_raw(uint32_t raw)
{
    std::lock_guard<std::mutex> g(lock_);
    temperature_ = raw;
}

void FakeUltraSnd::fail(unsigned long request, int err)
{
    std::lock_guard<std::mutex> g(lock_);
    failures_.emplace_back(request, err);
}

void FakeUltraSnd::queue_recording(std::vector<uint16_t> samples)
{
    std::lock_guard<std::mutex> g(lock_);
    queued_.push_back(std::move(samples));
}

int FakeUltraSnd::init_argument(unsigned long request) const
{
    std::lock_guard<std::mutex> g(lock_);
    // If the same set-up request came more than once, this gives the argument of the first; -1
    // means it never came.
    for (auto &[r, v] : init_args_)
        if (r == request)
            return v;
    return -1;
}

std::vector<uint8_t> FakeUltraSnd::pulses() const
{
    std::lock_guard<std::mutex> g(lock_);
    return pulses_;
}

int FakeUltraSnd::starts() const
{
    std::lock_guard<std::mutex> g(lock_);
    return starts_;
}

uint32_t FakeUltraSnd::buffer_bytes() const
{
    std::lock_guard<std::mutex> g(lock_);
    return buffer_bytes_;
}

int FakeUltraSnd::op_open(void *, const char *, int, void **file)
{
    *file = nullptr;
    return 0;
}

void FakeUltraSnd::op_close(void *, void *) {}

int FakeUltraSnd::op_ioctl(void *ctx, void *, unsigned long request, void *arg)
{
    auto *self = static_cast<FakeUltraSnd *>(ctx);
    std::lock_guard<std::mutex> g(self->lock_);
    int err = 0;
    // Entries are added and never replaced, so the last match decides: fail(r, 5) and then fail(r,
    // 0) leaves err at 0, and the request works again.
    for (auto &[r, e] : self->failures_)
        if (r == request)
            err = e;
    if (err != 0)
        return -err;
    switch (request) {
    case HAL_ULTRA_SND_BATTERY_INIT:
    case HAL_ULTRA_SND_TEMPERATURE_INIT:
        self->init_args_.emplace_back(request, *static_cast<int *>(arg));
        return 0;
    case HAL_ULTRA_SND_BATTERY_READ:
        // With a plant attached both readings are refreshed on each read, which overwrites a value
        // set by set_battery_raw or set_temperature_raw.
        if (self->plant_ != nullptr)
            self->read_plant();
        *static_cast<uint32_t *>(arg) = self->battery_;
        return 0;
    case HAL_ULTRA_SND_TEMPERATURE_READ:
        if (self->plant_ != nullptr)
            self->read_plant();
        *static_cast<uint32_t *>(arg) = self->temperature_;
        return 0;
    case HAL_ULTRA_SND_SET_BUFFER_SIZE:
        self->buffer_bytes_ = *static_cast<uint32_t *>(arg);
        return 0;
    case HAL_ULTRA_SND_SET_PULSES:
        self->pulses_.push_back(*static_cast<uint8_t *>(arg));
        return 0;
    case HAL_ULTRA_SND_START:
        self->starts_++;
        // The size is in bytes and a sample takes two, so 4096 bytes make 2048 samples. The zeros
        // are the silence, and they also pad a queued recording that is shorter; a longer one is
        // cut.
        self->ready_.assign(self->buffer_bytes_ / 2, 0);
        // A queued recording goes before the plant's echo and is used up by this start.
        if (!self->queued_.empty()) {
            auto &rec = self->queued_.front();
            for (size_t i = 0; i < rec.size() && i < self->ready_.size(); i++)
                self->ready_[i] = rec[i];
            self->queued_.pop_front();
        } else if (self->plant_ != nullptr) {
            self->record_plant();
        }
        self->has_data_ = true;
        return 0;
    case HAL_ULTRA_SND_READ_ADC: {
        auto *out = static_cast<uint8_t *>(arg);
        for (size_t w = 0; 2 * w < self->ready_.size(); w++) {
            // Two samples share a 32-bit word, the earlier in the low half: 5 then 6 gives
            // 0x00060005. An odd last sample is paired with zero, so the caller's buffer needs
            // four bytes for each started pair.
            uint32_t lo = self->ready_[2 * w] & 0x3FF;
            uint32_t hi = 2 * w + 1 < self->ready_.size() ? self->ready_[2 * w + 1] & 0x3FF : 0;
            uint32_t word = lo | hi << 16;
            std::memcpy(out + 4 * w, &word, 4);
        }
        // Only the flag is cleared. The samples stay in ready_, and another read before the next
        // start returns them again.
        self->has_data_ = false;
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

short FakeUltraSnd::op_poll(void *ctx, void *, short events)
{
    auto *self = static_cast<FakeUltraSnd *>(ctx);
    std::lock_guard<std::mutex> g(self->lock_);
    return self->has_data_ ? static_cast<short>(events & POLLIN) : 0;
}

} // namespace sim_devices
