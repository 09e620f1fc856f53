/*
 * Converts image motion into translation by dividing pixels by the focal length and scaling with a
 * distance. The simple conversions take a single flow vector; the robust solver takes many corner
 * tracks, subtracts the motion that rotation alone explains and fits a shift and a scale change to
 * the rest. It swaps the image axes and signs the same way as the height-scaled flow conversion.
 */
#include "motion/translation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/projection.h"
#include "common/rotation.h"

void VIS2_Translation_getCamTranslationInCamRef(Vect3f *out, const Vect2f *flow,
                                                const AttitudeArray *, const float *focal)
{
    const float f = *focal;
    *out = Vect3f{-flow->x * 1000.0f / f, -flow->y * 1000.0f / f, 0.0f};
}

void VIS2_Translation_getDroneTranslation(Vect3f *out, const Vect3f *camera,
                                          const Matrix33f *droneToCamera, const Vect3f *offset,
                                          const Matrix33f rotations[2], const AttitudeArray *)
{
    Matrix33f cameraToDrone, change;
    // The transpose of a rotation is its inverse, so this leads from camera axes back to drone
    // axes.
    VIS2_Matrix33f_Transpose(&cameraToDrone, droneToCamera);
    Vect3f rotated, moved;
    VIS2_Matrix33f_MultiplyVector(&rotated, &cameraToDrone, camera);
    VIS2_Matrix33f_Sub(&change, &rotations[1], &rotations[0]);
    // A point at this offset moves even when the drone merely turns; the product is its
    // displacement between the two rotations.
    VIS2_Matrix33f_MultiplyVector(&moved, &change, offset);
    VIS2_Vect3f_Add(out, &rotated, &moved);
    out->z = 0.0f;
}

void VIS2_Translation_OF(const Vect2f *flow, const AttitudeArray *ring, const float *focal,
                         Vect3f *out)
{
    const float h = float(VIS2_Attitude_GetAttitude(ring, 0)->heightMm);
    const float f = *focal;
    *out = Vect3f{flow->y / f * h, -flow->x / f * h, 0.0f};
}

void VIS2_Translation_ConvertToScreen(const AttitudeEntry *entry, const Vect3f *translation,
                                      const float *focal, Vect2f *out)
{
    // At focal 200 and height 1000 a translation of 50 becomes 10 pixels.
    const float k = entry->heightMm == 0 ? 0.0f : *focal / float(entry->heightMm);
    *out = Vect2f{translation->y * k, translation->x * k};
}

void vision_correct_translation(const void *, const Vect3f *in, Vect3f *out)
{
    *out = *in;
}

namespace
{

// One corner's motion (u, v) left after rotation, its offset (X, Y) from the centre and its weight
// in the fit.
struct Sample {
    float u, v, X, Y, w;
};

struct Translation {
    float tx, ty, tz;
};

// One weighted least-squares solve of (u, v) = (-f tx + tz X, -f ty + tz Y).
Translation solve(const std::vector<Sample> &samples, float f)
{
    // Sr and the sums containing u or v are kept negated. Two corners at X = 10 and -10, Y = 0,
    // with u = 1 and -1 and weight 1 give S = 2, Sr = -200, Sxu = -20 and den = -400, hence tz =
    // 0.1.
    float S = 0, SX = 0, SY = 0, Sr = 0, Su = 0, Sv = 0, Sxu = 0;
    for (const Sample &s : samples) {
        S += s.w;
        SX += s.w * s.X;
        SY += s.w * s.Y;
        Sr += -(s.w * (s.X * s.X + s.Y * s.Y));
        Su += -(s.w * s.u);
        Sv += -(s.w * s.v);
        Sxu += -(s.w * (s.X * s.u + s.Y * s.v));
    }
    // Every corner at one offset from the centre leaves the scale term undetermined.
    const float den = S * Sr + SX * SX + SY * SY;
    const float tz = den == 0.0f ? 0.0f : (S * Sxu - SX * Su - SY * Sv) / den;
    return {(tz * SX + Su) / (f * S), (tz * SY + Sv) / (f * S), tz};
}

} // namespace

void VIS2_Translation_IRLSf(CornerTracker *const *trackers, const void *, int32_t n, int32_t frames,
                            const AttitudeArray *ring, float focal, int32_t cx, int32_t cy,
                            Vect3f *out)
{
    if (n <= 0) {
        *out = Vect3f{0.0f, 0.0f, 0.0f};
        return;
    }
    // Focal length and centre are halved together, so tracker positions are taken as pixels of a
    // half-size picture.
    const float f = focal * 0.5f;
    const Vect2i centre{cx >> 1, cy >> 1};
    float a = 0.0f, b = 0.0f, c = 0.0f;
    for (int32_t k = 0; k < frames; k++) {
        const AttitudeEntry *e = VIS2_Attitude_GetAttitude(ring, k);
        a += e->increments[0];
        b += e->increments[1];
        c += e->increments[2];
    }
    Matrix33f g;
    VIS2_SetMatrixFromIntegratedGyros(a, b, c, &g);

    // A tracker keeps five positions: deeper histories are cut to the oldest one.
    const int32_t depth = std::clamp(frames, 0, 4);
    // Kept from call to call (the library runs on one thread): after the first frames no
    // frame allocates.
    static std::vector<Sample> samples;
    samples.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) {
        const CornerTracker &t = *trackers[i];
        Vect2f q;
        // q is where the old position would appear now had the camera only turned; what separates
        // it from the newest position is put down to translation.
        VIS2_Proj_pointf(&t.subpixel[depth], &centre, f, &g, &q);
        const Vect2f &p = t.subpixel[0];
        samples[i] = {p.x - q.x, p.y - q.y, p.x - float(centre.x), p.y - float(centre.y), 1.0f};
    }

    Translation t{};
    // Three corners or fewer give a mean shift without scale change; four or more get the
    // reweighted fit, whose first round has equal weights.
    if (n > 3) {
        for (int round = 0; round < 4; round++) {
            t = solve(samples, f);
            for (Sample &s : samples) {
                const float rx = s.u + f * t.tx - s.X * t.tz;
                const float ry = s.v + f * t.ty - s.Y * t.tz;
                // Weighting by the inverse residual lets outliers pull less on the next round: a
                // residual of 0 weighs 10, one of 1.9 weighs 0.5. The 0.1 also prevents a division
                // by zero.
                s.w = 1.0f / (std::sqrt(rx * rx + ry * ry) + 0.1f);
            }
        }
    } else {
        float su = 0.0f, sv = 0.0f;
        for (const Sample &s : samples) {
            su += s.u;
            sv += s.v;
        }
        t = {-su / (float(n) * f), -sv / (float(n) * f), 0.0f};
    }
    const float h = float(VIS2_Attitude_GetAttitude(ring, 0)->heightMm);
    *out = Vect3f{-t.ty * h, t.tx * h, t.tz * h};
}
