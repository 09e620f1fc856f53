/* Time of the last piloting input: written by the piloting callbacks of the phone and of the
 * remote, read and cleared by the watchdog of thread "nimbral". Every access is atomic, so a
 * 64-bit value is never seen half-written on the 32-bit board. */
#pragma once

#include <stdint.h>

#include <atomic>

extern "C" {
/* Monotonic us, 0 when none since the last watchdog time-out. */
extern int64_t timestamp_last_pcmd_us;
}

inline std::atomic_ref<int64_t> PCMD_Timestamp()
{
    return std::atomic_ref<int64_t>(timestamp_last_pcmd_us);
}
