#pragma once

#include "common/matrix33.h"
#include "magic_carpet/src/magic_carpet_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Heading candidates, position index and corner rotation of the current pattern (number count).
void VIS2_relative_carpet_psi_estimation(DetectionEngine *engine);
// Rejects inconsistent patterns (detectedId 1000); the number kept, or 0 when fewer than 2.
int32_t VIS2_harmonize_carpet_detection(DetectionEngine *engine);
// heading and position from the first kept pattern; 1 when the position was computed.
int32_t VIS2_drone_position_mono_detection(DetectionEngine *engine);
// heading and position from every kept pattern.
void VIS2_drone_position_multi_detection(DetectionEngine *engine);
// *out := the angle brought into [-pi, pi) by fmodf.
void VIS2_wrapToPi(const float *in, float *out);

// Sort orders: negative when a comes first.
int compareInt(const void *a, const void *b);
int compareMilli(const void *a, const void *b);
// Turns a camera ray into the carpet frame for pitch, roll and heading.
void carpetRotation(Matrix33f *out, float pitch, float roll, float heading);
// Adjugate over determinant; no test for a singular matrix.
void matrix33Inverse(Matrix33f *out, const Matrix33f *m);

#ifdef __cplusplus
}
#endif
