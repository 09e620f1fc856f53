/*
 * Turns raw pressure and temperature counts into compensated values with 64-bit integers only, and
 * holds the fallback coefficients.
 */
#include "Sources/Baro/hal_ms5607.h"

extern "C" {

const uint16_t HAL_ms5607_typical_coefficients[6] = {46372, 43981, 29059, 27842, 31553, 28165};

/* Signed values shift arithmetically: the chip's divisions by powers of two round down. */
void HAL_ms5607_compensate(const int64_t c[6], uint32_t d1, uint32_t d2, HAL_ms5607_values_t *out)
{
    int64_t dT = static_cast<int64_t>(d2) - (c[4] << 8);
    int64_t temp = 2000 + ((dT * c[5]) >> 23);
    int64_t off = (c[1] << 17) + ((c[3] * dT) >> 6);
    int64_t sens = (c[0] << 16) + ((c[2] * dT) >> 7);
    // The corrections start from the first-order temp, so temp changes last. With the typical
    // coefficients, D2 = 7500000 gives dT = -577568, a first-order temp of 60, t2 = 155 and a
    // final -95.
    if (temp < 2000) {
        int64_t t2 = (dT * dT) >> 31;
        int64_t cold = (temp - 2000) * (temp - 2000);
        int64_t off2 = (61 * cold) >> 4;
        int64_t sens2 = 2 * cold;
        if (temp < -1500) {
            int64_t very_cold = (temp + 1500) * (temp + 1500);
            off2 += 15 * very_cold;
            sens2 += 8 * very_cold;
        }
        temp -= t2;
        off -= off2;
        sens -= sens2;
    }
    out->dT = dT;
    out->temp = temp;
    out->off = off;
    out->sens = sens;
    out->p = (((static_cast<int64_t>(d1) * sens) >> 21) - off) >> 15;
}

} // extern "C"
