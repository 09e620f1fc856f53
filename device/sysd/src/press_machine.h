// The power button's press machine: time is an argument, so sequences need no waiting.
#pragma once

#include <stdint.h>

struct drone_led;
struct press_machine;

enum press_input { PRESS_TICK = 0, PRESS_DOWN = 1, PRESS_UP = 2 };
// What a step asks for: an LED pattern (NULL none) and an event to post (-1 none).
struct press_output {
    const char *pattern;
    int timeout_ms;
    int event;
};

struct press_output press_step(struct press_machine *press, int input, int64_t now_ms);
// Edge from the previous value: 1 pressed, 2 released, 0 no change; stores value.
int press_edge(int *last_value, int value);
// Reads until two consecutive values agree (at most ten reads, pause_ms apart).
int debounce_read(int (*read)(void *), void *source, void (*pause)(int ms), int pause_ms);
