// The board's PWM driver "/dev/pwm", one channel per descriptor: a channel is claimed, set up
// and started, then released. Requests of type 'p' take an integer, or point to one for the
// queries.
#pragma once

#include <linux/ioctl.h>

#define PWM_DEVICE "/dev/pwm"

#define PWM_MAX _IOR('p', 0, int)     // the number of channels
#define PWM_REQUEST _IOW('p', 1, int) // claims the channel
#define PWM_RELEASE _IOW('p', 2, int) // gives the channel back
#define PWM_START _IO('p', 3)         // applies the settings and runs
#define PWM_STOP _IO('p', 4)
#define PWM_SET_FREQ _IOW('p', 5, int)  // Hz
#define PWM_SET_WIDTH _IOW('p', 6, int) // pulse width in the driver's units
#define PWM_GET_FREQ _IOR('p', 7, int)
#define PWM_GET_WIDTH _IOR('p', 8, int)
#define PWM_SET_FREQ_8BIT _IOW('p', 13, int)  // frequency in the 8-bit ratio mode
#define PWM_SET_RATIO_8BIT _IOW('p', 14, int) // ratio 0 to 255 in that mode
