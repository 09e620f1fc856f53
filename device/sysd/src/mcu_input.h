// The power microcontroller's input device: button and USB power as key events.
#pragma once

#define MCU_INPUT_DEVICE "/dev/input/pm_mcu_event"
enum { MCU_KEY_POWER = 116, MCU_KEY_VBUS = 157 };

// The device opened read-only and non-blocking through the device seam, or -1 (logged with
// what, which takes the path and the error).
int mcu_open(const char *what);
// One event: its value when it is the key, else -1.
int mcu_read_key(int fd, int code);
// Drains pending events: the last USB power value, else the key state; -1 on error.
int mcu_read_vbus(int fd);
