/*
 * Runs one PWM channel for ten seconds and reports the first driver call that fails.
 * pwm_validate_main takes frequency, width and channel from the arguments or defaults, then works
 * through a table of ioctl requests in order: claim the channel, set it, read it back, start and
 * stop.
 */
#include "pwm_validate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ozl/ozl_dev.h"
#include "ozl/sup_system.h"
#include "pwm_channel.h"

namespace
{

constexpr unsigned run_ms = 10000;

void sleep_ms(unsigned ms)
{
    usleep(ms * 1000);
}

bool number(const char *text, long &value)
{
    char *end = nullptr;
    value = strtol(text, &end, 0);
    return end != text && *end == '\0' && value >= 0;
}

} // namespace

// A replaceable pointer, so that a caller can put another wait in place of the real ten seconds.
void (*pwm_validate_sleep_ms)(unsigned ms) = sleep_ms;

extern "C" int pwm_validate_main(int argc, char **argv)
{
    sup_printf("%s [freq [ratio [pwm]]]\n", argv[0]);
    long settings[3] = {20000, 1000, 2};
    // Must come before the loop, which writes settings[i - 1] and has room for three values.
    // Arguments fill them from the left: "5000 300" keeps channel 2.
    if (argc > 4)
        return 1;
    for (int i = 1; i < argc; i++)
        if (!number(argv[i], settings[i - 1]))
            return 1;
    const long freq = settings[0], width = settings[1], channel = settings[2];
    int fd = ozl_dev_open(PWM_DEVICE, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        perror("open(" PWM_DEVICE ")");
        return 1;
    }
    int max = 0, got_width = 0, got_freq = 0;
    struct Step {
        unsigned long request;
        long argument;
        // Where the request stores its result; null means that argument is passed by value.
        int *out;
        const char *text;
    };
    const Step steps[] = {
        {PWM_MAX, 0, &max, "ioctl(fd, PWM_MAX, &max)"},
        {PWM_REQUEST, channel, nullptr, "ioctl(fd, PWM_REQUEST, pwm)"},
        {PWM_SET_FREQ, freq, nullptr, "ioctl(fd, PWM_SET_FREQ, freq)"},
        {PWM_SET_WIDTH, width, nullptr, "ioctl(fd, PWM_SET_WIDTH, ratio)"},
        {PWM_GET_WIDTH, 0, &got_width, "ioctl(fd, PWM_GET_WIDTH, &width)"},
        {PWM_GET_FREQ, 0, &got_freq, "ioctl(fd, PWM_GET_FREQ, &freq)"},
        {PWM_START, 0, nullptr, "ioctl(fd, PWM_START, 0)"},
        {PWM_STOP, 0, nullptr, "ioctl(fd, PWM_STOP, 0)"},
    };
    for (const Step &s : steps) {
        // The channel runs during this wait, between PWM_START and PWM_STOP.
        if (s.request == PWM_STOP)
            pwm_validate_sleep_ms(run_ms);
        int ret = s.out != nullptr ? ozl_dev_ioctl(fd, s.request, s.out)
                                   : ozl_dev_ioctl(fd, s.request, s.argument);
        if (ret < 0) {
            // Printed before the close, which could change errno.
            perror(s.text);
            ozl_dev_close(fd);
            return 1;
        }
        if (s.request == PWM_MAX)
            sup_printf("max pwm : %d\n", max);
        else if (s.request == PWM_GET_FREQ)
            sup_printf("freq : %u width %u\n", static_cast<unsigned>(got_freq),
                       static_cast<unsigned>(got_width));
    }
    ozl_dev_close(fd);
    return 0;
}
