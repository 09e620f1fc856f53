// test-VKM4_pwm: sets the four motor PWM values, ramps them, replays a flight recording or
// takes values typed on its input.
#pragma once

extern "C" {
int test_vkm4_pwm_main(int argc, char **argv);
// The one-second steps of the ramp; tests replace it.
extern void (*test_vkm4_pwm_sleep_ms)(unsigned ms);
}
