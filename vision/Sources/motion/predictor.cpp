/*
 * Follows one corner with a fixed-gain position and velocity filter and decides where and how
 * widely to search next. Init must supply a starting position before the first Update. Each Update
 * blends in a measurement, proposes the next position, then refreshes the error history and the
 * search radius.
 */
#include "motion/predictor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(PositionPredictor) == 64);
#endif

namespace
{

constexpr int32_t kMaxRadius = 24;
constexpr double kGain = 0.9;
constexpr double kKeep = 1.0 - kGain;

int32_t chebyshev(Vect2i a, Vect2i b)
{
    return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y));
}

} // namespace

void VIS2_Predictor_Config(PositionPredictor *predictor, int32_t xmin, int32_t xmax, int32_t ymin,
                           int32_t ymax)
{
    predictor->bounds[0] = xmin;
    predictor->bounds[1] = xmax;
    predictor->bounds[2] = ymin;
    predictor->bounds[3] = ymax;
    for (int32_t &e : predictor->recentErrors)
        e = 2;
    predictor->meanError = 8.0f;
}

void VIS2_Predictor_Init(PositionPredictor *predictor, Vect2i position)
{
    predictor->predicted = position;
    predictor->filtered = Vect2f{float(position.x), float(position.y)};
    predictor->velocity = Vect2f{0.0f, 0.0f};
    predictor->searchRadius = kMaxRadius;
    for (int32_t &e : predictor->recentErrors)
        e = 8;
    predictor->meanError = 8.0f;
}

void VIS2_Predictor_Update(PositionPredictor *predictor, Vect2i measured, Vect2i previous)
{
    // Kept before predicted is overwritten, because the new radius depends on how far the old
    // proposal missed.
    const Vect2i old = predictor->predicted;
    const Vect2f f = predictor->filtered;
    const Vect2f v = predictor->velocity;
    // With f = 10, v = 2 and a measurement of 13, the filtered value is 0.9 * 13 + 0.1 * 12 = 12.9
    // and the velocity 0.9 * 2.9 + 0.1 * 2 = 2.81.
    const float fx = float(kGain * measured.x + kKeep * double(f.x + v.x));
    const float fy = float(kGain * measured.y + kKeep * double(f.y + v.y));
    const float vx = float(kGain * double(fx - f.x) + kKeep * v.x);
    const float vy = float(kGain * double(fy - f.y) + kKeep * v.y);
    predictor->filtered = Vect2f{fx, fy};
    predictor->velocity = Vect2f{vx, vy};

    // Slow corners are searched where they were; fast ones where the filter expects them.
    predictor->predicted = measured;
    if (chebyshev(measured, previous) > 3) {
        predictor->predicted = Vect2i{int32_t(fx + vx + 0.5f), int32_t(fy + vy + 0.5f)};
        // A proposal this far off restarts the filter. The history below then takes an error of 0
        // in place of an 8, and the mean goes from 8 to 6.
        if (chebyshev(predictor->predicted, measured) > 20)
            VIS2_Predictor_Init(predictor, measured);
    }

    int32_t *errors = predictor->recentErrors;
    const int32_t dropped = errors[3];
    std::copy_backward(errors, errors + 3, errors + 4);
    const int32_t ex = predictor->predicted.x - measured.x;
    const int32_t ey = predictor->predicted.y - measured.y;
    errors[0] = int32_t(std::sqrt(double(ex * ex + ey * ey)));
    predictor->meanError += float(errors[0] - dropped) * 0.25f;

    const int32_t r = chebyshev(measured, old) + 5;
    // The radius grows at once but shrinks by halves: a perfect hit gives r = 5 and takes 24 to
    // 14, then to 9.
    predictor->searchRadius =
        r <= predictor->searchRadius ? (r + predictor->searchRadius) / 2 : std::min(r, kMaxRadius);
}
