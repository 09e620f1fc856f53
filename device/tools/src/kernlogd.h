// kernlogd: copies the kernel's log messages into the log, one record a line.
#pragma once

#include <stddef.h>
#include <sys/types.h>

extern "C" {
int kernlogd_main(int argc, char **argv);
// The log's source: the kernel's, or under a board root the board's "/proc/kmsg" (a FIFO
// that the simulated board or a test writes). Reads up to len bytes, blocking; 0 or less ends.
ssize_t kernlogd_read(char *buffer, size_t len);
}
