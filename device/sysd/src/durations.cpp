/*
 * Keeps the daemon's timings as a constant product table and a working copy that can be scaled.
 */
#include "mireld/durations.h"

namespace
{
constexpr mireld_duration_table product = {
    300000, 60000, 250,  1000, 2000, 10000, 20000, 100, 10,   5000, 500000, 3000,
    10000,  1000,  2000, 5000, 500,  2000,  2000,  50,  5000, 3000, 2000,
};
} // namespace

struct mireld_duration_table mireld_durations = product;

extern "C" void mireld_durations_scale(int32_t num, int32_t den)
{
    const int32_t *from = &product.watchdog_ms;
    int32_t *to = &mireld_durations.watchdog_ms;
    for (unsigned i = 0; i < sizeof product / sizeof *from; i++) {
        // Starts from product, so repeated calls do not compound. 250 scaled by 1/1000 gives 0,
        // raised to 1.
        int64_t scaled = int64_t{from[i]} * num / den;
        to[i] = scaled < 1 ? 1 : static_cast<int32_t>(scaled);
    }
}
