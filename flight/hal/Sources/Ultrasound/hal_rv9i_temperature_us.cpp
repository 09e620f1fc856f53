/*
 * Measures the ultrasound board's temperature with a thermistor in a voltage divider fed from the
 * battery. Init opens the device and fills the HAL's slot with the state and function pointers;
 * read must then be called once per cycle and asks the device only on every divider-th call. Each
 * conversion needs the battery voltage already in the same sample. Between conversions the last
 * results are copied into each sample.
 */
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>

#include "hal_log.h"
#include "hal_rate_divider.h"
#include "Sources/Ultrasound/hal_rv9i_adc.h"
#include "Sources/Ultrasound/hal_ultra_snd.h"
#include "ozl/ozl_dev.h"

namespace
{

struct temperature_device {
    int fd;
    float voltage;     /* V, NaN before the first read */
    float temperature; /* degrees C, NaN before the first read */
};

struct resistance_ratio {
    int32_t celsius;
    float ratio; /* R(T) / R(25 C) */
};

// Rows run from cold to hot with strictly falling ratios; the range checks and the search depend
// on that order.
constexpr resistance_ratio resistance_ratios_table[] = {
    {-40, 45.67f}, {-35, 32.08f}, {-30, 22.80f}, {-25, 16.39f}, {-20, 11.91f}, {-15, 8.743f},
    {-10, 6.479f}, {-5, 4.845f},  {0, 3.654f},   {5, 2.778f},   {10, 2.128f},  {15, 1.642f},
    {20, 1.277f},  {25, 1.0f},    {30, 0.7888f}, {35, 0.6263f}, {40, 0.5004f}, {45, 0.4022f},
    {50, 0.3251f}, {55, 0.2642f}, {60, 0.2158f}, {65, 0.1772f}, {70, 0.1463f}, {75, 0.1213f},
    {80, 0.1011f}, {85, 0.0847f}, {90, 0.0712f}, {95, 0.0601f},
};
constexpr int nb_rows = sizeof resistance_ratios_table / sizeof resistance_ratios_table[0];
static_assert(nb_rows == 28);

constexpr float volts_per_count = 3.274f / 1000.0f;
/* The fixed resistor of the divider, in units of R(25 C). */
constexpr float fixed_ratio = 1.2f;

} // namespace

extern "C" {

float HAL_RV9I_thermistor_temperature(float thermistor_v, float battery_v)
{
    // The thermistor's share r of the battery voltage gives its resistance as fixed * r / (1 - r).
    // With r = 0.5 the ratio is 1.2. With r = 1 the division yields infinity, which the next check
    // turns into -40.
    float r = thermistor_v / battery_v;
    float a = fixed_ratio * r / (1.0f - r);
    const resistance_ratio *t = resistance_ratios_table;
    /* No ratio at all (a battery voltage of 0) is as implausible as an open thermistor. */
    if (isnan(a) || a > t[0].ratio)
        return static_cast<float>(t[0].celsius);
    if (a < t[nb_rows - 1].ratio)
        return static_cast<float>(t[nb_rows - 1].celsius);
    for (int k = 1; k < nb_rows; k++) {
        // Stops at the first ratio below a, so a lies between rows k - 1 and k. For a = 1.2 these
        // are 20 C (1.277) and 25 C (1.0), giving 20 + 5 / -0.277 * -0.077, about 21.4 C.
        if (t[k].ratio >= a)
            continue;
        float span = static_cast<float>(t[k].celsius - t[k - 1].celsius);
        return static_cast<float>(t[k - 1].celsius) +
               span / (t[k].ratio - t[k - 1].ratio) * (a - t[k - 1].ratio);
    }
    // Reached when a equals the last ratio exactly: it passes the check above, yet no row is below
    // it.
    return static_cast<float>(t[nb_rows - 1].celsius);
}

int HAL_RV9I_temperature_us_init(HAL_context_t *hal, const char *path, uint32_t rate, int init_arg)
{
    auto *dev = static_cast<temperature_device *>(calloc(1, sizeof(temperature_device)));
    if (dev == nullptr)
        return -ENOENT;
    // The rate is checked before HAL_rate_divider gets it, and before the device is opened.
    if (rate == 0 || rate > hal->acquisition_frequency) {
        free(dev);
        return -EINTR;
    }
    dev->fd = ozl_dev_open(path, O_RDWR);
    if (dev->fd < 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_RV9I_temperature_us_init() : error open driver");
        free(dev);
        return -1;
    }
    if (ozl_dev_ioctl(dev->fd, HAL_ULTRA_SND_TEMPERATURE_INIT, &init_arg) < 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_RV9I_temperature_us_init(): error ioctl TEMPERATURE_INIT");
        ozl_dev_close(dev->fd);
        free(dev);
        return -ESRCH;
    }
    // The slot is filled only after every step that can fail, so a failed init leaves the HAL
    // object as it was. From here the slot owns dev. NaN marks samples taken before the first
    // conversion.
    dev->voltage = NAN;
    dev->temperature = NAN;
    HAL_temperature_us_t *slot = &hal->HAL_temperature_us;
    slot->device = dev;
    slot->divider = HAL_rate_divider(hal->acquisition_frequency, rate);
    // The rate really achieved, which can differ from the one asked for: 200 cycles per second
    // with a divider of 3 gives 66.
    slot->read_rate = hal->acquisition_frequency / slot->divider;
    slot->counter = 0;
    slot->read = HAL_RV9I_temperature_us_read;
    slot->free = HAL_RV9I_temperature_us_free;
    hal->temperature_us_present = 1;
    return 0;
}

int HAL_RV9I_temperature_us_read(HAL_temperature_us_t *slot, HAL_acquisition_t *sample)
{
    auto *dev = static_cast<temperature_device *>(slot->device);
    slot->counter++;
    // With a divider of 4 the device is read on calls 4, 8, 12 and so on. The counter restarts
    // before the request, so a failed one is retried only after another full period.
    if (slot->counter == slot->divider) {
        slot->counter = 0;
        uint32_t raw = 0;
        if (ozl_dev_ioctl(dev->fd, HAL_ULTRA_SND_TEMPERATURE_READ, &raw) < 0) {
            OZL_LOG(libHAL, 3,
                    "libHAL's HAL_RV9I_temperature_us_read() : error ioctl TEMPERATURE doesn't "
                    "work");
            /* The sample keeps the last good reading. */
            sample->temperature_us_voltage = dev->voltage;
            sample->temperature_us = dev->temperature;
            return -ESRCH;
        }
        // An out-of-range count shows as a voltage of -1, while the temperature keeps its last
        // value.
        if (raw > HAL_ULTRA_SND_RAW_MAX) {
            dev->voltage = -1.0f;
        } else {
            dev->voltage = static_cast<float>(raw) * volts_per_count;
            dev->temperature =
                HAL_RV9I_thermistor_temperature(dev->voltage, sample->HAL_vbat_SI.vbat_V);
        }
    }
    sample->temperature_us_voltage = dev->voltage;
    sample->temperature_us = dev->temperature;
    return 0;
}

void HAL_RV9I_temperature_us_free(HAL_temperature_us_t *slot)
{
    auto *dev = static_cast<temperature_device *>(slot->device);
    if (dev != nullptr) {
        ozl_dev_close(dev->fd);
        free(dev);
    }
    // Clearing the pointer makes a second call do nothing.
    slot->device = nullptr;
}

} // extern "C"
