// The standard atmosphere of the troposphere: what the barometer sees at an altitude.
#pragma once

namespace sim
{

struct Air {
    double pressure_Pa;
    double temperature_K;
};

Air standard_atmosphere(double altitude_m, double sea_level_pressure_Pa = 101325,
                        double sea_level_temperature_K = 288.15);

} // namespace sim
