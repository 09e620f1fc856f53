/*
 * Computes a 7 x 7 sum of absolute differences by recursive templates, with row and column as
 * compile-time parameters that end the recursion at 7.
 */
#include "vision1_src/vision1_sad.h"

#include <stdlib.h>

namespace
{

template <int Column> inline int32_t row_sad(const uint8_t *p, const int32_t *patch)
{
    if constexpr (Column == 7)
        return 0;
    else
        return abs(patch[Column] - p[Column]) + row_sad<Column + 1>(p, patch);
}

template <int Row> inline int32_t window_sad(const uint8_t *p, const int32_t *patch, int32_t stride)
{
    if constexpr (Row == 7)
        return 0;
    else
        return row_sad<0>(p, patch) + window_sad<Row + 1>(p + stride, patch + 7, stride);
}

} // namespace

int32_t vision1_sad_7x7(const uint8_t *window, const int32_t patch[49], int32_t rowGap)
{
    return window_sad<0>(window, patch, 7 + rowGap);
}
