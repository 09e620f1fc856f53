/*
 * Turns temperature readings into heater duty. Each update moves a set point up from the first
 * plausible reading towards the target, runs a PID on the error in kelvin, and writes the scaled
 * result as decimal text to the duty file opened by init. The controller's memory between steps is
 * in the hal_pwm_tc_t, whose started flag decides whether the next reading continues the ramp or
 * begins a new one.
 */
#include "Sources/Heating/hal_pwm_tc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ozl/ozl_dev.h"
#include "ozl/ozl_log.h"
#include "ozl/ozl_log_dyn.h"

OZL_LOG_DYN_DEFINE(hal_pwm_tc)

namespace
{

constexpr float kelvin_offset = 273.15f;
/* 2 pi x 0.1 Hz: corner of the derivative's low-pass filter */
constexpr float derivative_corner = 0.62831854f;

int write_duty(hal_pwm_tc_t *tc, int32_t duty)
{
    if (tc->fd == -1) {
        OZL_LOG(hal_pwm_tc, 3, "PWM duty interface is not opened (fd == -1).");
        return -EBADF;
    }
    // Each duty must replace the last one from offset 0; without the rewind, "0" followed by "210"
    // would leave "0210" in a plain file.
    if (lseek(tc->fd, 0, SEEK_SET) < 0) {
        int err = errno;
        OZL_LOG(hal_pwm_tc, 3, "lseek() failed: %s", strerror(err));
        return -err;
    }
    char text[12];
    int len = snprintf(text, sizeof text, "%d", duty);
    if (ozl_dev_write(tc->fd, text, static_cast<size_t>(len)) < 0) {
        int err = errno;
        OZL_LOG(hal_pwm_tc, 3, "Error writing duty: %s", strerror(err));
        return -err;
    }
    return 0;
}

// A NaN fails both comparisons, so it counts as implausible too.
bool plausible(float celsius)
{
    return celsius > HAL_PWM_TC_PLAUSIBLE_MIN && celsius < HAL_PWM_TC_PLAUSIBLE_MAX;
}

} // namespace

extern "C" {

int hal_pwm_tc_init(hal_pwm_tc_t *tc, const hal_pwm_tc_config_t *config)
{
    // output_max is the divisor when update scales the duty, so zero must be refused here.
    if (tc == nullptr || config == nullptr || config->duty_path == nullptr ||
        config->output_max <= 0)
        return -EINVAL;
    memset(tc, 0, sizeof *tc);
    tc->config = *config;
    tc->fd = ozl_dev_open(config->duty_path, O_WRONLY | O_CLOEXEC);
    if (tc->fd < 0) {
        int err = errno;
        OZL_LOG(hal_pwm_tc, 3, "Failed to open %s: %s", config->duty_path, strerror(err));
        tc->fd = -1;
        return -err;
    }
    return 0;
}

void hal_pwm_tc_close(hal_pwm_tc_t *tc)
{
    if (tc->fd != -1)
        ozl_dev_close(tc->fd);
    tc->fd = -1;
}

int hal_pwm_tc_update(hal_pwm_tc_t *tc, float celsius)
{
    const hal_pwm_tc_config_t &c = tc->config;
    if (!plausible(celsius)) {
        /* A broken sensor must never leave its heater on. */
        OZL_LOG(hal_pwm_tc, 4, "Implausible temperature %f, heater off", celsius);
        tc->started = 0;
        tc->last_duty = 0;
        return write_duty(tc, 0);
    }
    float t = celsius + kelvin_offset;
    // On a first step the set point equals the measurement, so the error and all three terms are
    // zero and the duty is 0.
    if (!tc->started) {
        tc->setpoint = t;
        tc->filtered_error = 0.0f;
        tc->integral = 0.0f;
        tc->previous_filtered_error = 0.0f;
        tc->started = 1;
    } else if (tc->setpoint >= c.target) {
        tc->setpoint = c.target;
    } else {
        tc->setpoint += c.ramp * c.dt;
    }
    float e = tc->setpoint - t;
    float p = c.kp * e;
    // Neither this sum nor the derivative's difference is scaled by dt, so ki and kd are gains per
    // step and depend on the step time.
    tc->integral += e;
    float i = c.ki * tc->integral;
    float alpha = c.dt * derivative_corner;
    tc->filtered_error = tc->filtered_error * (1.0f - alpha) + e * alpha;
    float d = c.kd * (tc->filtered_error - tc->previous_filtered_error);
    tc->previous_filtered_error = tc->filtered_error;

    auto u = static_cast<int64_t>(p + i + d);
    // A heater cannot cool, so a negative output becomes 0.
    if (u < 0)
        u = 0;
    if (u > c.output_max)
        u = c.output_max;
    int64_t duty = u * HAL_PWM_TC_DUTY_MAX / c.output_max;
    if (duty > HAL_PWM_TC_DUTY_MAX)
        duty = HAL_PWM_TC_DUTY_MAX;
    tc->last_duty = static_cast<int32_t>(duty);
    OZL_LOG(hal_pwm_tc, 7, "New duty is %d/%d ns, temp is %f", tc->last_duty, HAL_PWM_TC_DUTY_MAX,
            static_cast<double>(t));
    return write_duty(tc, tc->last_duty);
}

} // extern "C"
