#pragma once

#include "magic_carpet/src/magic_carpet_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Blue-screen engine: whether a noticeable part of the interlaced picture is saturated blue
// (more than 6.25 pixel pairs per column of the width with U above 140 and V below 110).

int32_t VIS2_BlueLedEngine_Init(DetectionEngine *engine);    // 0, does nothing
int32_t VIS2_BlueLedEngine_Compute(DetectionEngine *engine); // the test, also stored in result
int32_t VIS2_BlueLedEngine_Free(DetectionEngine *engine);    // 1, does nothing
// 1 as soon as the running count of blue pairs exceeds the limit at the end of a row, else 0.
int32_t VIS2_detect_blue_screen(const DetectionEngine *engine);

#ifdef __cplusplus
}
#endif
