/* Counts of packets at the controller (a link's, the controller's ACL, SCO and LE): the senders
 * count them up with no HCI lock while the receive thread counts them down as credits come
 * back, so every read and change of one goes through these calls. */
#pragma once

#include <stdint.h>

#include <atomic>

static_assert(std::atomic_ref<uint16_t>::required_alignment == alignof(uint16_t),
              "the counts are plain uint16_t fields");

/* What a take of more than the count leaves. */
enum BtH_InFlightShort {
    BTH_IN_FLIGHT_TO_ZERO,
    BTH_IN_FLIGHT_UNCHANGED,
};

inline uint16_t BtH_InFlight(const uint16_t &count)
{
    return std::atomic_ref<uint16_t>(const_cast<uint16_t &>(count)).load();
}

inline void BtH_InFlightAdd(uint16_t &count)
{
    std::atomic_ref<uint16_t>(count).fetch_add(1);
}

inline void BtH_InFlightClear(uint16_t &count)
{
    std::atomic_ref<uint16_t>(count).store(0);
}

/* Takes `n` off the count, never below zero; the count it found. */
inline uint16_t BtH_InFlightTake(uint16_t &count, uint16_t n, BtH_InFlightShort shortTake)
{
    std::atomic_ref<uint16_t> ref(count);
    uint16_t found = ref.load();
    uint16_t left;
    do {
        if (found >= n)
            left = static_cast<uint16_t>(found - n);
        else
            left = shortTake == BTH_IN_FLIGHT_TO_ZERO ? 0 : found;
    } while (!ref.compare_exchange_weak(found, left));
    return found;
}
