/*
 * Lowers the temperature linearly with altitude, at 1000 m from 288.15 to 281.65 K, and scales the
 * pressure by a power of their ratio.
 */
#include "atmosphere.h"

#include <cmath>

namespace sim
{

Air standard_atmosphere(double altitude_m, double sea_level_pressure_Pa,
                        double sea_level_temperature_K)
{
    constexpr double lapse = 0.0065;            // K/m
    constexpr double exponent = 5.255876113278; // g·M / (R·lapse)
    double t = sea_level_temperature_K - lapse * altitude_m;
    return {sea_level_pressure_Pa * std::pow(t / sea_level_temperature_K, exponent), t};
}

} // namespace sim
