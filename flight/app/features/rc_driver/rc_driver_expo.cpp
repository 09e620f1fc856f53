// The sticks' expo curves: flat near the centre, -127..127 onto -127..127.
#include <math.h>
#include <stdint.h>

#include "rc_driver.h"
#include "rc_driver_frames.h"

namespace
{

constexpr double COEFFICIENTS[RC_EXPO_CURVES] = {10.0, 20.0, 25.0};
// Indexed by stick value + 127, which puts the centre at 127.
int8_t tables[RC_EXPO_CURVES][256];

} // namespace

void rc_driver_build_expo_tables()
{
    for (int t = 0; t < RC_EXPO_CURVES; ++t) {
        const double c = COEFFICIENTS[t];
        for (int x = -127; x <= 127; ++x) {
            double y = x;
            if (c != 0.0) {
                // Gives 0 at 0 and 127 at 127 for each coefficient; with 10, a half-way 64 becomes
                // 27.
                const double magnitude = c * (exp(fabs(x) * log(1.0 + 127.0 / c) / 127.0) - 1.0);
                y = x < 0 ? -magnitude : magnitude;
            }
            // Float rounds a result just under 127 up before the fraction is cut.
            tables[t][x + 127] = static_cast<int8_t>(static_cast<float>(y));
        }
    }
}

extern "C" int RC_Driver_Expo(int value, int curve)
{
    // An unknown curve returns the value unclamped.
    if (curve < 0 || curve >= RC_EXPO_CURVES)
        return value;
    value = value < -127 ? -127 : value > 127 ? 127 : value;
    return tables[curve][value + 127];
}
