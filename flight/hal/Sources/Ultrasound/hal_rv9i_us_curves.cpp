/*
 * Builds the reference threshold tables at compile time and turns them into curves with one value
 * per sample; it also picks the recording length those curves share.
 */
#include <array>

#include "Sources/Ultrasound/hal_rv9i_us.h"

namespace
{

constexpr uint16_t ceiling = 4500;

/* 4500 up to the plateau's last entry, the floor from its first entry, a straight descent
 * between. */
constexpr std::array<uint16_t, HAL_RV9I_TABREF_SIZE> tabref(int plateau_end, int floor_start,
                                                            uint16_t floor)
{
    std::array<uint16_t, HAL_RV9I_TABREF_SIZE> t{};
    for (int i = 0; i < HAL_RV9I_TABREF_SIZE; i++) {
        if (i <= plateau_end)
            t[i] = ceiling;
        else if (i >= floor_start)
            t[i] = floor;
        else
            t[i] = static_cast<uint16_t>(ceiling - (ceiling - floor) * (i - plateau_end) /
                                                       (floor_start - plateau_end));
    }
    return t;
}

// The descent multiplies before dividing to keep precision: entry 199 of low_power is 4500 - 3300
// * 52 / 104 = 2850.
constexpr auto full_power = tabref(182, 275, 2000);
constexpr auto low_power = tabref(147, 251, 1200);
constexpr auto full_power_hw02 = tabref(182, 429, 855);
constexpr auto low_power_hw02 = tabref(147, 251, 855);

constexpr double table_step = 4.34 * 0.125; /* reference entries per sample */

} // namespace

extern "C" {

const uint16_t *const HAL_RV9I_tabref_full_power = full_power.data();
const uint16_t *const HAL_RV9I_tabref_low_power = low_power.data();
const uint16_t *const HAL_RV9I_tabref_full_power_hw02 = full_power_hw02.data();
const uint16_t *const HAL_RV9I_tabref_low_power_hw02 = low_power_hw02.data();

// Strictly below: 6615 gives 4096, but 4096 gives 2048. The 0x8000 cap keeps the result within 16
// bits.
uint16_t HAL_RV9I_us_nb_samples(uint32_t n)
{
    if (n < 2)
        return static_cast<uint16_t>(n);
    uint32_t p = 1;
    while (p * 2 < n && p < 0x8000)
        p *= 2;
    return static_cast<uint16_t>(p);
}

void HAL_RV9I_us_build_curve(const uint16_t *tabref, uint16_t *curve, uint32_t n)
{
    const int last = HAL_RV9I_TABREF_SIZE - 1;
    for (uint32_t i = 0; i < n; i++) {
        double x = i * table_step;
        double value;
        // Keeps k + 1 inside the table; from sample 1083 on, the last entry is held.
        if (x + 1 < last) {
            int k = static_cast<int>(x);
            // Sample 401 of full_power falls at 217.5425, between 3560 and 3533: 3545 after
            // truncation, then 886 once quartered.
            double between = tabref[k] + (tabref[k + 1] - tabref[k]) * (x - k);
            value = static_cast<uint16_t>(between);
        } else {
            value = tabref[last];
        }
        curve[i] = static_cast<uint16_t>(value * 0.25);
    }
}

} // extern "C"
