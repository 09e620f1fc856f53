// The board's description numbers in "/sys/kernel/brdq/<name>" (a GPIO number, a PWM channel).
#pragma once

#define BRDQ_ROOT "/sys/kernel/brdq/"

// The number in the named file: 0 with *value set, -errno when it cannot be opened, -EINVAL
// when it holds no number.
int brdq_read_int(const char *name, int *value);
