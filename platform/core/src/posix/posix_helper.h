// Absolute deadlines of the timed waits: ms on the monotonic clock turned into the clock
// that each waiting call measures against.
#pragma once

#include <cstdint>
#include <ctime>

// 0, or -1 after a report and a warning when a clock cannot be read. A deadline already past gives
// a time long past, so the wait makes exactly one attempt.
int sup_posix_deadline(uint64_t deadline_ms, clockid_t clock, struct timespec *out);
