/* Counts kept in plain uint16_t fields of the stack's C records and changed on several threads
 * (a buffer node's references, the packets at the controller): every read and change of such
 * a count goes through these calls. */
#pragma once

#include <stdint.h>

#include <atomic>

static_assert(std::atomic_ref<uint16_t>::required_alignment == alignof(uint16_t),
              "the counts are plain uint16_t fields");

/* What a take of more than the count leaves. */
enum BlmCountShort {
    BLM_COUNT_TO_ZERO,
    BLM_COUNT_UNCHANGED,
};

inline uint16_t blm_count(const uint16_t &count)
{
    return std::atomic_ref<uint16_t>(const_cast<uint16_t &>(count)).load(std::memory_order_acquire);
}

/* The count after adding n. */
inline uint16_t blm_count_add(uint16_t &count, uint16_t n)
{
    return static_cast<uint16_t>(
        std::atomic_ref<uint16_t>(count).fetch_add(n, std::memory_order_acq_rel) + n);
}

inline void blm_count_set(uint16_t &count, uint16_t value)
{
    std::atomic_ref<uint16_t>(count).store(value, std::memory_order_release);
}

/* Takes n off the count, never below zero; the count it found. */
inline uint16_t blm_count_take(uint16_t &count, uint16_t n, BlmCountShort shortTake)
{
    std::atomic_ref<uint16_t> ref(count);
    uint16_t found = ref.load(std::memory_order_acquire);
    uint16_t left;
    do {
        if (found >= n)
            left = static_cast<uint16_t>(found - n);
        else
            left = shortTake == BLM_COUNT_TO_ZERO ? 0 : found;
    } while (!ref.compare_exchange_weak(found, left, std::memory_order_acq_rel,
                                        std::memory_order_acquire));
    return found;
}
