/*
 * Chooses how to stop the motors from the hardware number and, if that fails, asks for a power off
 * through a system property. The helpers read channel numbers from the board's files and drive
 * each PWM to ratio 0. A missing channel or a failed stop is logged and the remaining motors are
 * still tried. Generator and headlight failures are only logged; the motor result alone travels up
 * to decide on the power off.
 */
#include "emergency_stop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "flyer/files.h"
#include "flyer/gpio.h"
#include "flyer/i2c_dev.h"
#include "flyer/i2c_hwdb.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_dev.h"
#include "pwm_channel.h"
#include "qlog/qlog.h"

QLOG_COOKIE_DEFINE(mirel_emergency_stop);

#define STOP_LOG(prio, ...) qlog_log((prio), &__qlog_cookie_mirel_emergency_stop, __VA_ARGS__)

namespace
{

enum { log_crit = 2, log_err = 3, log_notice = 5 };

constexpr int pwm_stop_frequency = 50000;
constexpr int motors = 4;
constexpr uint8_t swrst_sequence[] = {0xA5, 0x5A};
constexpr int swrst_address = 0x03;

// The integer of a board description file: 0 with *value set, or -1 (logged).
int read_int(const char *path, int *value)
{
    if (path == nullptr) {
        STOP_LOG(log_err, "read_int: invalid argument.\n");
        return -1;
    }
    char line[16];
    if (drone_read_line(path, line, sizeof line) != 0) {
        STOP_LOG(log_err, "read_int: call to drone_read_line() failed.\n");
        return -1;
    }
    char *end = nullptr;
    // Base 0 accepts decimal, octal and 0x forms. Nothing may follow the number, not even a
    // newline: "12" passes, "12a" does not.
    long n = strtol(line, &end, 0);
    if (end == line || *end != '\0') {
        STOP_LOG(log_err, "read_int: invalid integer value: \"%s\".\n", line);
        return -1;
    }
    *value = static_cast<int>(n);
    return 0;
}

// The channel of a brdq file; -1 (not present) when it cannot be read, with failure set.
int channel_of(const std::string &name, bool &failed)
{
    int channel = -1;
    if (read_int(("/sys/kernel/brdq/" + name).c_str(), &channel) != 0) {
        // The flag is only ever raised here, so callers clear it before each call to tell which
        // file was missing.
        failed = true;
        return -1;
    }
    return channel;
}

// Stops a channel by running it at ratio 0: claim, set frequency and ratio, start, release. The
// first step that fails ends the sequence and gives -1.
int stop_pwm(int channel)
{
    STOP_LOG(log_notice, "Attempting to stop RV9i PWM %i.\n", channel);
    int fd = ozl_dev_open(PWM_DEVICE, O_RDWR);
    if (fd < 0) {
        STOP_LOG(log_err, "Could not open %s: %s\n", PWM_DEVICE, strerror(errno));
        return -1;
    }
    struct Step {
        unsigned long request;
        long argument;
        const char *failure;
    };
    // Order matters: the channel is claimed before it is set up, and ratio 0 is in place before
    // PWM_START applies the settings. Each failure text must take the channel first and the error
    // string second, as the shared log call below passes them.
    const Step steps[] = {
        {PWM_REQUEST, channel, "Failed to request RV9i PWM %i: %s\n"},
        {PWM_SET_FREQ_8BIT, pwm_stop_frequency, "Failed to set RV9i PWM %i frequency: %s\n"},
        {PWM_SET_RATIO_8BIT, 0, "Failed to set RV9i PWM %i ratio: %s\n"},
        {PWM_START, 0, "Failed to stop RV9i PWM %i: %s\n"},
        {PWM_RELEASE, channel, "Failed to release RV9i PWM %i: %s\n"},
    };
    for (const Step &s : steps) {
        if (ozl_dev_ioctl(fd, s.request, s.argument) < 0) {
            STOP_LOG(log_err, s.failure, channel, strerror(errno));
            ozl_dev_close(fd);
            return -1;
        }
    }
    ozl_dev_close(fd);
    STOP_LOG(log_notice, "RV9i PWM %i stopped.\n", channel);
    return 0;
}

// 0 when every motor was stopped.
int stop_all_motors()
{
    STOP_LOG(log_notice, "Stopping all motors PWM...\n");
    int channels[motors];
    bool failed = false;
    for (int i = 0; i < motors; i++) {
        bool missing = false;
        channels[i] = channel_of("pwm_vkm4_motor_" + std::to_string(i + 1), missing);
        if (missing)
            STOP_LOG(log_err, "Failed to get motor %i PWM config.", i + 1);
        failed = failed || missing;
    }
    for (int i = 0; i < motors; i++) {
        // All four channels are looked up before the first is stopped. A -1 marks one without a
        // number and is skipped, though it has already made the result -1: with one file missing,
        // the other three motors are still tried.
        if (channels[i] != -1 && stop_pwm(channels[i]) != 0) {
            STOP_LOG(log_err, "Failed to stop motor %i PWM.", i + 1);
            failed = true;
        }
    }
    return failed ? -1 : 0;
}

// Each side is tried whatever happened to the other; the result is 0 only if both were found and
// stopped.
int stop_two_motors()
{
    bool failed = false, missing = false;
    int left = channel_of("pwm_vkm4_left_motor", missing);
    if (missing)
        STOP_LOG(log_err, "Failed to get left motor PWM config.");
    failed = missing;
    missing = false;
    int right = channel_of("pwm_vkm4_right_motor", missing);
    if (missing)
        STOP_LOG(log_err, "Failed to get right motor PWM config.");
    failed = failed || missing;
    if (left != -1 && stop_pwm(left) != 0) {
        STOP_LOG(log_err, "Failed to stop left motor.");
        failed = true;
    }
    if (right != -1 && stop_pwm(right) != 0) {
        STOP_LOG(log_err, "Failed to stop right motor.");
        failed = true;
    }
    return failed ? -1 : 0;
}

// Finds the bus by the chip's name but writes to swrst_address, not to the address looked up for
// the chip. It gives no result: a failure is logged and stop_nexa goes on with the headlights.
void pca9633_reset()
{
    STOP_LOG(log_notice, "Sending SWRST sequence to pca9633 .\n");
    int bus = drone_i2c_get_bus_for_dev("pca9633");
    if (bus < 0) {
        STOP_LOG(log_err, "Failed to get pca9633 I2C bus.\n");
        STOP_LOG(log_err, "Failed to perform pca9633 SWRST.\n");
        return;
    }
    std::string path = "/dev/i2c-" + std::to_string(bus);
    int fd = drone_i2c_open(path.c_str(), swrst_address);
    if (fd < 0) {
        STOP_LOG(log_err, "Could not open SWRST device on I2C bus %s with address %u: %s\n",
                 path.c_str(), swrst_address, strerror(errno));
        STOP_LOG(log_err, "Failed to perform pca9633 SWRST.\n");
        return;
    }
    if (ozl_dev_write(fd, swrst_sequence, sizeof swrst_sequence) != sizeof swrst_sequence) {
        STOP_LOG(log_err, "Could not write SWRST command sequence: %s\n", strerror(errno));
        STOP_LOG(log_err, "Failed to perform pca9633 SWRST.\n");
    } else {
        STOP_LOG(log_notice, "pca9633 SWRST sequence sent.\n");
    }
    drone_i2c_close(fd);
}

// Zeroes the two headlight outputs through the generator's registers. The channels come from the
// board files, the bus and address from the device lookup; a missing channel skips only its own
// side, while a missing bus or address skips both.
void stop_headlights()
{
    bool failed = false, missing = false;
    int left = channel_of("pwm_gen_headlight_left", missing);
    if (missing)
        STOP_LOG(log_err, "Failed to get left headlight PWM config.");
    failed = missing;
    missing = false;
    int right = channel_of("pwm_gen_headlight_right", missing);
    if (missing)
        STOP_LOG(log_err, "Failed to get right headlight PWM config.");
    failed = failed || missing;
    int bus = drone_i2c_get_bus_for_dev("pca9633"), address = drone_i2c_get_addr_for_dev("pca9633");
    int fd = -1;
    std::string path = "/dev/i2c-" + std::to_string(bus);
    if (bus < 0 || address < 0) {
        STOP_LOG(log_err, "Failed to get I2C bus and address for the pca9633 PWM generator.\n");
        failed = true;
    } else if ((fd = drone_i2c_open(path.c_str(), address)) < 0) {
        STOP_LOG(log_err, "Failed to open %s: %s\n", path.c_str(), strerror(errno));
        failed = true;
    } else {
        if (left != -1) {
            STOP_LOG(log_notice, "Stopping left headlight PWM.\n");
            // The channel is offset by 2 to give its register: channel 0 writes register 2,
            // channel 3 register 5.
            if (drone_i2c_write_reg(fd, left + 2, 0) != 0) {
                STOP_LOG(log_err, "Left headlight register write failed.\n");
                failed = true;
            }
        }
        if (right != -1) {
            STOP_LOG(log_notice, "Stopping right headlight PWM.\n");
            if (drone_i2c_write_reg(fd, right + 2, 0) != 0) {
                STOP_LOG(log_err, "Right headlight register write failed.\n");
                failed = true;
            }
        }
        drone_i2c_close(fd);
    }
    if (failed)
        STOP_LOG(log_err, "Failed to stop headlights PWM.\n");
}

// The nexa edition: the motor driver goes down first, the motors' channels only matter when
// it did not; the generator and headlights follow. -1 when nothing stopped the motors.
int stop_nexa()
{
    STOP_LOG(log_notice, "Shutting down motor driver.\n");
    int result = 0;
    // Setting this line is enough for success. Only when that fails does the outcome of stopping
    // each motor's PWM decide the result.
    if (drone_gpio_out("MOTOR_FAULT", 1) != 0) {
        STOP_LOG(log_err, "Failed to set MOTOR_FAULT.\n");
        if (stop_all_motors() != 0) {
            STOP_LOG(log_err, "Motors could not be stopped, reporting failure.\n");
            result = -1;
        }
    } else {
        stop_all_motors();
    }
    // These two run whatever happened to the motors, the reset first, and cannot change the
    // result.
    pca9633_reset();
    stop_headlights();
    return result;
}

// 0 once the motors are stopped, -1 to fall back.
int stop_for_model()
{
    if (idy_init() != 0) {
        STOP_LOG(log_err, "Failed to determine identity.\n");
        return -1;
    }
    int hardware = idy_get_hardware();
    // A break leads to the shared failure message at the end; the returns bypass it. Model 4 and
    // unknown models stop nothing and return -1, which sends main to the power off.
    switch (hardware) {
    case 3:
        if (stop_two_motors() == 0)
            return 0;
        break;
    case 4:
        STOP_LOG(log_crit, "NOT IMPLEMENTED FOR PRIMO VERSION.\n");
        return -1;
    case 5:
        return stop_nexa();
    case 6:
    case 7:
        if (stop_all_motors() == 0)
            return 0;
        break;
    default:
        STOP_LOG(log_crit, "Internal inconsistency: unknown model: %d\n", hardware);
        return -1;
    }
    STOP_LOG(log_err, "Motors could not be stopped, reporting failure.\n");
    return -1;
}

} // namespace

extern "C" int emergency_stop_main(int argc, char **argv)
{
    if (argc > 1) {
        fprintf(stderr, "usage: %s\n", argv[0]);
        return 1;
    }
    if (stop_for_model() == 0)
        return 0;
    STOP_LOG(log_crit, "Emergency stop failed: falling back to emergency power off!\n");
    char debug[SYS_PROP_VALUE_MAX];
    // Only the exact text "0", which is also the default passed here, lets the power off go ahead;
    // a value of "1" holds it back.
    sys_prop_get("debug.emergency_debug", debug, "0");
    if (strcmp(debug, "0") == 0) {
        STOP_LOG(log_crit, "Emergency power off!\n");
        sys_prop_set("sys.ctl", "emergency_poweroff");
    } else {
        STOP_LOG(log_crit, "Emergency power off prevented because emergency debug mode is active.");
    }
    return 1;
}
