// pwm-validate: runs one channel of the PWM driver for 10 s.
#pragma once

extern "C" {
int pwm_validate_main(int argc, char **argv);
// The 10 s run; tests replace it.
extern void (*pwm_validate_sleep_ms)(unsigned ms);
}
