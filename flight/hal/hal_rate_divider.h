/* Cycles between two reads of a device read slower than the cycle. */
#pragma once

#include <stdint.h>

/* The quotient num / den rounded up, at least 1 (den 0 gives 1). */
static inline uint32_t HAL_rate_divider(uint32_t num, uint32_t den)
{
    if (den == 0)
        return 1;
    uint32_t q = (num + den - 1) / den;
    return q > 0 ? q : 1;
}
