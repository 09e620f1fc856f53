/*
 * Drives an ultrasound front end through its character device and plugs it into the generic
 * ultrasound code as a set of operations. HAL_RV9I_us_init sizes the recording, opens the device,
 * builds two threshold curves and then starts the thread, which repeats a cycle of check, read and
 * launch. Two fields link those steps: no_recording_pending tells whether a normal recording is
 * awaited, and transition counts through the recordings thrown away after a voltage change. Pulse
 * count and curve are stored for later use, while a voltage change drives the GPIO at once.
 */
#include "Sources/Ultrasound/hal_rv9i_us.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include "hal_log.h"
#include "hal_rate_divider.h"
#include "Sources/Ultrasound/hal_ultra_snd.h"
#include "ozl/ozl_dev.h"
#include "ozl/ozl_gpio.h"

namespace
{

constexpr int32_t hysteresis = 50;
constexpr int32_t echo_window = 778;
constexpr uint32_t params_fill = 255;
/* Distance in metres an echo may move between two recordings. */
constexpr double max_move = 5.0;

struct mode_setting {
    uint8_t nb_pulses;
    uint8_t voltage_mode;
    uint32_t curve;
};
// Indexed by mode number: mode 1 gives 8 pulses, voltage mode 1 and curve 1. The curve values must
// stay below HAL_RV9I_NB_CURVES or HAL_RV9I_us_set_threshold_curve rejects them.
constexpr mode_setting modes[] = {{16, 0, 0}, {8, 1, 1}};

const char *voltage_name(uint8_t mode)
{
    return mode == 0 ? "33DV" : mode == 1 ? "08DV" : "ERROR";
}

HAL_RV9I_us_device_t *device(HAL_ultrasound_ctx *us)
{
    return static_cast<HAL_RV9I_us_device_t *>(us->device);
}

// The bound is in ADC samples and is inversely proportional to the frequency;
// US_default_set_frequency relies on that to rescale it.
int32_t max_shift_for(uint32_t frequency)
{
    return static_cast<int32_t>(max_move / (frequency * static_cast<double>(HAL_US_SOUND_SPEED)) *
                                HAL_RV9I_ADC_FREQUENCY);
}

int set_buffer_size(HAL_ultrasound_ctx *us, HAL_RV9I_us_device_t *dev)
{
    // Two bytes per sample, so 4096 samples ask for 8192 bytes.
    uint32_t bytes = us->nb_samples * 2u;
    return ozl_dev_ioctl(dev->fd, HAL_ULTRA_SND_SET_BUFFER_SIZE, &bytes);
}

/* Buffer size, pulse count and start; 0 or -ESRCH. */
int launch(HAL_ultrasound_ctx *us, HAL_RV9I_us_device_t *dev, uint8_t pulses)
{
    // The order matters: if the size or the pulse count is refused, the start request is not sent.
    if (set_buffer_size(us, dev) < 0 ||
        ozl_dev_ioctl(dev->fd, HAL_ULTRA_SND_SET_PULSES, &pulses) < 0 ||
        ozl_dev_ioctl(dev->fd, HAL_ULTRA_SND_START, dev->params) < 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_RV9I_us_launch_adc : error ioctl");
        return -ESRCH;
    }
    return 0;
}

int read_adc(HAL_RV9I_us_device_t *dev)
{
    return ozl_dev_ioctl(dev->fd, HAL_ULTRA_SND_READ_ADC, dev->adc_buffer) < 0 ? -ESRCH : 0;
}

/* Each little-endian word holds two 10-bit samples, the earlier in bits 0-9. */
void unpack(HAL_ultrasound_ctx *us, const uint8_t *buffer)
{
    // Bits 10-15 of either half are masked off: the word 0x00050003 gives samples 3, then 5. An
    // odd count drops the high half of its last word, which would land past the end of
    // raw_adc_data_tab.
    for (uint32_t w = 0; 2 * w < us->nb_samples; w++) {
        const uint8_t *p = buffer + 4 * w;
        uint32_t word = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                        static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        us->raw_adc_data_tab[2 * w] = static_cast<int32_t>(word & 0x3FF);
        if (2 * w + 1 < us->nb_samples)
            us->raw_adc_data_tab[2 * w + 1] = static_cast<int32_t>((word >> 16) & 0x3FF);
    }
}

// On failure the device stays partly set up, and the caller releases it with HAL_RV9I_us_free,
// which accepts a negative descriptor and null buffers.
int open_device(HAL_ultrasound_ctx *us, HAL_RV9I_us_device_t *dev, const char *path)
{
    dev->fd = ozl_dev_open(path, O_RDWR);
    if (dev->fd < 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_RV9I_us_open() : error open driver");
        return -ENOENT;
    }
    dev->poll_entry = {dev->fd, POLLIN, 0};
    // One spare sample, because unpack reads whole 4-byte words: for a single sample it reads 4
    // bytes, not 2.
    dev->adc_buffer = static_cast<uint8_t *>(calloc(us->nb_samples + 1u, 2));
    dev->params = static_cast<uint32_t *>(calloc(HAL_RV9I_PARAMS_WORDS, sizeof(uint32_t)));
    if (dev->adc_buffer == nullptr || dev->params == nullptr) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_RV9I_us_open() : error calloc");
        return -1;
    }
    for (int i = 0; i < HAL_RV9I_PARAMS_WORDS; i++)
        dev->params[i] = params_fill;
    dev->transition = 0;
    if (set_buffer_size(us, dev) < 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_RV9I_us_launch_adc : error ioctl");
        return -ESRCH;
    }
    // No normal recording is launched until the start operation clears stopped.
    dev->stopped = 1;
    dev->no_recording_pending = 1;
    return 0;
}

// Must run before open_device and HAL_ultrasound_init, which allocate from nb_samples and
// nb_threshold_tab.
void set_parameters(HAL_ultrasound_ctx *us, uint32_t wanted, uint32_t hal_frequency)
{
    us->adc_frequency = HAL_RV9I_ADC_FREQUENCY;
    us->hal_frequency = hal_frequency;
    us->divider = HAL_rate_divider(hal_frequency, wanted);
    us->frequency = hal_frequency / us->divider;
    us->max_frequency = wanted;
    // At 20 recordings per second, 132300 / 20 = 6615 samples are cut to 4096, about 31 ms of the
    // 50 ms period. The size follows the highest frequency, so a slower rate set later still has
    // room for it.
    us->nb_samples = HAL_RV9I_us_nb_samples(HAL_RV9I_ADC_FREQUENCY / wanted);
    us->hysteresis = hysteresis;
    us->echo_window = echo_window;
    us->max_shift = max_shift_for(us->frequency);
    us->nb_threshold_tab = HAL_RV9I_NB_CURVES;
    HAL_ultrasound_ops_t &ops = us->ops;
    ops.pulse_pwm = HAL_RV9I_us_pulse_pwm;
    ops.launch_adc = HAL_RV9I_us_launch_adc;
    ops.check_adc = HAL_RV9I_us_checking_adc;
    ops.read_adc = HAL_RV9I_us_get_raw_adc_data_tab;
    ops.set_frequency = US_default_set_frequency;
    ops.set_mode = HAL_RV9I_us_set_mode;
    ops.set_nb_pulses = HAL_RV9I_us_set_nb_pulses;
    ops.set_voltage_mode = HAL_RV9I_us_set_voltage_mode;
    ops.stop = HAL_RV9I_us_stop_ultrasound_process;
    ops.start = HAL_RV9I_us_start_ultrasound_process;
    ops.free = HAL_RV9I_us_free;
}

int setup_gpio(int gpio)
{
    if (gpio < 0) {
        OZL_LOG(libHAL, 7, "%s : no voltage_gpio configured.", "HAL_RV9I_us_init");
        return 0;
    }
    // The line is set up high and then cleared, which leaves it at the level of voltage mode 0.
    if (ozl_gpio_open() != 0 || ozl_gpio_config(gpio, OZL_GPIO_OUTPUT_HIGH) != 0 ||
        ozl_gpio_output_clear(gpio) != 0)
        return -6;
    return 0;
}

} // namespace

extern "C" {

int HAL_RV9I_us_init(HAL_context_t *hal, const char *path, uint32_t frequency_wanted,
                     uint32_t hal_frequency, uint8_t nb_pulses, int voltage_gpio, int32_t priority,
                     uint32_t stack_size, const char *thread_name, int hw_flag)
{
    if (frequency_wanted == 0 || hal_frequency == 0)
        return -EINVAL;
    auto *tab = static_cast<HAL_ultrasound_ctx *>(
        realloc(hal->ultrasound_tab, (hal->nb_ultrasound + 1u) * sizeof(HAL_ultrasound_ctx)));
    if (tab == nullptr) {
        OZL_LOG(libHAL, 3, "realloc error on libhal");
        return -1;
    }
    hal->ultrasound_tab = tab;
    HAL_ultrasound_ctx *us = &tab[hal->nb_ultrasound];
    // realloc leaves the new entry uninitialised, while later code tests its pointers for null.
    memset(static_cast<void *>(us), 0, sizeof *us);

    int ret = setup_gpio(voltage_gpio);
    if (ret != 0)
        return ret;
    set_parameters(us, frequency_wanted, hal_frequency);
    auto *dev = static_cast<HAL_RV9I_us_device_t *>(calloc(1, sizeof(HAL_RV9I_us_device_t)));
    if (dev == nullptr)
        return -ENOENT;
    dev->fd = -1;
    dev->nb_pulses = nb_pulses;
    us->device = dev;
    ret = open_device(us, dev, path);
    if (ret == 0) {
        dev->voltage_gpio = voltage_gpio;
        ret = HAL_ultrasound_init(us);
    }
    if (ret != 0) {
        HAL_RV9I_us_free(us);
        return ret;
    }
    // HAL_ultrasound_init has just allocated these curves. Entry 0 is full power and entry 1 low
    // power, matching the curve numbers in modes, and both are filled before the thread starts.
    HAL_RV9I_us_build_curve(hw_flag == 1 ? HAL_RV9I_tabref_full_power_hw02
                                         : HAL_RV9I_tabref_full_power,
                            us->threshold_tab_array[0], us->nb_samples);
    HAL_RV9I_us_build_curve(hw_flag == 1 ? HAL_RV9I_tabref_low_power_hw02
                                         : HAL_RV9I_tabref_low_power,
                            us->threshold_tab_array[1], us->nb_samples);
    if (sup_thread_create(&us->thread, &us->thread_object, priority, HAL_thread_ultrasound, us,
                          stack_size, thread_name) != 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_RV9I_us_init : ERROR sup_thread_create()");
        HAL_RV9I_us_free(us);
        HAL_ultrasound_free(us);
        return -ECHILD;
    }
    // Counted last, so an entry whose setup failed is not part of the table.
    hal->nb_ultrasound++;
    return 0;
}

// Has to exist although it does nothing: HAL_ultrasound_launch_acquisition refuses to run when
// this operation is null.
int HAL_RV9I_us_pulse_pwm(HAL_ultrasound_ctx *)
{
    return 0; /* the pulses start with the ADC */
}

// A transition goes first, even while stopped: states 1 and 3 launch a 64-pulse recording and move
// to 2 and 4, which tell the read step to discard it. A failed launch leaves the state unchanged,
// so the next launch tries again.
int HAL_RV9I_us_launch_adc(HAL_ultrasound_ctx *us)
{
    HAL_RV9I_us_device_t *dev = device(us);
    if (dev->transition == 1 || dev->transition == 3) {
        int ret = launch(us, dev, HAL_RV9I_TRANSITION_PULSES);
        if (ret == 0)
            dev->transition++;
        return ret;
    }
    if (dev->stopped)
        return 0;
    int ret = launch(us, dev, dev->nb_pulses);
    if (ret == 0)
        dev->no_recording_pending = 0;
    return ret;
}

// Returns 0 to go on to the read, 1 when the recording is given up, and -1 on a poll error, which
// leaves it pending for another check. With nothing pending it also returns 0, so that the read
// step can report that there is no new data.
int HAL_RV9I_us_checking_adc(HAL_ultrasound_ctx *us)
{
    HAL_RV9I_us_device_t *dev = device(us);
    if (dev->no_recording_pending)
        return 0;
    dev->poll_entry.revents = 0;
    // The timeout is zero: a recording that is not ready by now is dropped instead of waited for.
    int ret = ozl_dev_poll(&dev->poll_entry, 1, 0);
    if (ret < 0) {
        OZL_LOG(libHAL, 3, "HAL_RV9I_checking_adc() : error poll ret_poll : %d", ret);
        return -1;
    }
    if (ret > 0 && (dev->poll_entry.revents & POLLIN))
        return 0;
    OZL_LOG(libHAL, 7, "HAL_RV9I_checking_adc() : Warning no adc data");
    dev->no_recording_pending = 1;
    return 1;
}

// Transition recordings are read from the device but not unpacked, and are marked invalid so that
// no altitude comes from them. A whole transition runs through 1, 2, 3, 4 and 0, which discards
// two recordings.
int HAL_RV9I_us_get_raw_adc_data_tab(HAL_ultrasound_ctx *us)
{
    HAL_RV9I_us_device_t *dev = device(us);
    if (dev->transition == 2 || dev->transition == 4) {
        us->invalid_recording = 1;
        if (read_adc(dev) != 0)
            return -ESRCH;
        dev->transition = dev->transition == 2 ? 3 : 0;
        return 0;
    }
    if (dev->no_recording_pending) {
        us->no_new_data = 1;
        return 0;
    }
    us->invalid_recording = 0;
    us->no_new_data = 0;
    if (read_adc(dev) != 0)
        return -ESRCH;
    unpack(us, dev->adc_buffer);
    dev->no_recording_pending = 1;
    return 0;
}

// Mode 0 drives the GPIO low; mode 1 drives it high and arms the transition. Without a GPIO the
// call still returns 0, so HAL_RV9I_us_set_mode goes on to the curve.
int HAL_RV9I_us_set_voltage_mode(HAL_ultrasound_ctx *us, uint8_t mode)
{
    HAL_RV9I_us_device_t *dev = device(us);
    dev->voltage_mode = mode;
    if (dev->voltage_gpio < 0) {
        OZL_LOG(libHAL, 4, "cmd set US voltage mode to %s but no gpio configured.",
                voltage_name(mode));
        return 0;
    }
    if (mode == 0)
        return ozl_gpio_output_clear(dev->voltage_gpio) == 0 ? 0 : -6;
    if (mode == 1) {
        if (ozl_gpio_output_set(dev->voltage_gpio) != 0)
            return -6;
        dev->transition = 1;
        return 0;
    }
    OZL_LOG(libHAL, 3, "libHAL's HAL_RV9I_us_set_voltage_mode : error argument");
    return -5;
}

int HAL_RV9I_us_set_nb_pulses(HAL_ultrasound_ctx *us, uint8_t nb_pulses)
{
    device(us)->nb_pulses = nb_pulses;
    return 0;
}

int HAL_RV9I_us_set_threshold_curve(HAL_ultrasound_ctx *us, uint32_t index)
{
    if (index >= us->nb_threshold_tab) {
        OZL_LOG(libHAL, 3,
                "libHAL's HAL_RV9I_us_set_threshold_curve() : error "
                "HAL_RV9I_us_set_threshold_curve index_threshold_array argument overflow");
        return -EIO;
    }
    // HAL_ultrasound_process makes the switch after the next valid recording, so a recording made
    // with the old settings is still judged by the old curve.
    us->next_threshold_tab = us->threshold_tab_array[index];
    return 0;
}

int HAL_RV9I_us_set_mode(HAL_ultrasound_ctx *us, uint8_t mode)
{
    if (mode >= sizeof modes / sizeof modes[0]) {
        OZL_LOG(libHAL, 3, "%s: error argument", "HAL_RV9I_us_set_mode");
        return -EIO;
    }
    const mode_setting &m = modes[mode];
    // Stops at the first failure without undoing earlier steps: if the GPIO fails, the pulse count
    // has changed but the curve has not.
    int ret = HAL_RV9I_us_set_nb_pulses(us, m.nb_pulses);
    if (ret == 0)
        ret = HAL_RV9I_us_set_voltage_mode(us, m.voltage_mode);
    if (ret == 0)
        ret = HAL_RV9I_us_set_threshold_curve(us, m.curve);
    return ret;
}

// Holds back later normal launches; a recording already under way is still read.
int HAL_RV9I_us_stop_ultrasound_process(HAL_ultrasound_ctx *us)
{
    device(us)->stopped = 1;
    return 0;
}

int HAL_RV9I_us_start_ultrasound_process(HAL_ultrasound_ctx *us)
{
    device(us)->stopped = 0;
    return 0;
}

// Clearing device at the end makes a second call return at once. The sample buffer and curves
// belong to HAL_ultrasound_free.
void HAL_RV9I_us_free(HAL_ultrasound_ctx *us)
{
    HAL_RV9I_us_device_t *dev = device(us);
    if (dev == nullptr)
        return;
    if (dev->fd >= 0)
        ozl_dev_close(dev->fd);
    free(dev->adc_buffer);
    free(dev->params);
    free(dev);
    us->device = nullptr;
}

} // extern "C"
