#pragma once

#include "magic_carpet/src/magic_carpet_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Rows covered by a quadrilateral: per row its left and right bounds (allocated by
// VIS2_fill_quadri, freed by VIS2_free_quadri).
typedef struct QuadriBounds {
    int32_t firstRow;
    int32_t lastRow;
    int32_t *left;
    int32_t *right;
    int32_t rowCount;
} QuadriBounds;

// 1 when the quadrant colours of the current pattern match a map row (first row, then first
// rotation, wins): sets the map row and rotation.
int32_t VIS2_pattern_recognition(DetectionEngine *engine);
// 1 when all four quadrants of the current pattern got a colour class; sets centre and colours.
int32_t VIS2_color_detection(DetectionEngine *engine);
// Scan-converts the quadrilateral p0..p3.
void VIS2_fill_quadri(Vect2i p0, Vect2i p1, Vect2i p2, Vect2i p3, QuadriBounds *bounds);
void VIS2_free_quadri(QuadriBounds *bounds);
// 1 and the mean U and V inside the bounds of the interlaced picture; 0 below five samples.
int32_t VIS2_mean_color_quadri(const QuadriBounds *bounds, int32_t uv[2],
                               const PyramidLevel *picture, int32_t unused);
// 1 when (U, V) lies in the class; a flag other than 0 or 1 sets no condition.
int32_t VIS2_MC_isColor(const int32_t flags[2], const float coefficients[4], int32_t u, int32_t v);

#ifdef __cplusplus
}
#endif
