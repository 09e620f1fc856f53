#pragma once

#include <stdint.h>

// Half away from zero: truncation toward zero after shifting by one half.
inline int32_t vis2_round_half_away(float x)
{
    return x >= 0.0f ? int32_t(x + 0.5f) : int32_t(x - 0.5f);
}
