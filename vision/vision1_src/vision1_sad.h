#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sum of absolute differences between a 7 x 7 patch (row-major) and the window whose top-left
// pixel is `window`; `rowGap` = row stride - 7.
int32_t vision1_sad_7x7(const uint8_t *window, const int32_t patch[49], int32_t rowGap);

#ifdef __cplusplus
}
#endif
