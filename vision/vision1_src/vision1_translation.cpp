/*
 * Turns the movement of the selected trackers into a camera translation. Each old position is
 * projected through the rotation between the frames, and what remains of the motion is fitted as a
 * shift plus a scale change about the optical centre. The fit works in units of height, so the
 * result is multiplied by the current height to give millimetres. The optical flow variant skips
 * the fit and subtracts the rotation as an angle. All variants share used_focal, which must be set
 * before an estimate is made.
 */
#include "vision1_src/vision1_translation.h"

#include <math.h>

#include "common/projection.h"
#include "common/rotation.h"

namespace
{

enum { kRounds = 4, kMinFitted = 3 };

// Motion not explained by the rotation (e) and offset from the optical centre (a) of the
// fitted trackers.
struct Residuals {
    Vect2f e[VISION1_MAX_TRACKERS];
    Vect2f a[VISION1_MAX_TRACKERS];
    int32_t n = 0;
};

struct Fit {
    Vect2f t;
    float s;
};

enum class Positions { Integer, Sub };

// One weighted solve of translation T and scale change s.
Fit solve(const Residuals &r, const float *w, float f)
{
    // Minimises the weighted squares of e + f*t - s*a, with t eliminated first. For offsets a.x of
    // -10, 0, 10, motions e.x of 1, 2, 3, zero y, unit weights and f = 100: W = 3, A = 0, E.x = 6,
    // RR = 200, RE = 20, so s = 60 / 600 = 0.1 and t.x = -6 / 300 = -0.02.
    float W = 0, RR = 0, RE = 0;
    Vect2f A{0, 0}, E{0, 0};
    for (int32_t i = 0; i < r.n; i++) {
        W += w[i];
        A.x += w[i] * r.a[i].x;
        A.y += w[i] * r.a[i].y;
        E.x += w[i] * r.e[i].x;
        E.y += w[i] * r.e[i].y;
        RR += w[i] * (r.a[i].x * r.a[i].x + r.a[i].y * r.a[i].y);
        RE += w[i] * (r.a[i].x * r.e[i].x + r.a[i].y * r.e[i].y);
    }
    const float den = W * RR - (A.x * A.x + A.y * A.y);
    // Every tracker at one offset from the centre: no scale can be told apart.
    const float s = den != 0.0f ? (W * RE - (A.x * E.x + A.y * E.y)) / den : 0.0f;
    return {{(s * A.x - E.x) / (W * f), (s * A.y - E.y) / (W * f)}, s};
}

// Plain mean when too few trackers, else `rounds` solves, reweighting after each.
Fit fit(const Residuals &r, float f, int32_t rounds)
{
    float w[VISION1_MAX_TRACKERS];
    for (int32_t i = 0; i < r.n; i++)
        w[i] = 1.0f;
    // One or two trackers give only a shift, with the scale left at 0: motions of 2 and 4 pixels
    // at f = 100 give t.x = -0.03. The list must not be empty, since the mean divides by n; the
    // engine and the golden variant return early in that case.
    if (r.n < kMinFitted) {
        Fit out{{0, 0}, 0};
        for (int32_t i = 0; i < r.n; i++) {
            out.t.x -= r.e[i].x;
            out.t.y -= r.e[i].y;
        }
        out.t.x /= float(r.n) * f;
        out.t.y /= float(r.n) * f;
        return out;
    }
    Fit out = solve(r, w, f);
    // The first solve above counts as a round, so four rounds mean one with equal weights and
    // three reweighted, and one round is plain least squares.
    for (int32_t round = 1; round < rounds; round++) {
        for (int32_t i = 0; i < r.n; i++) {
            const float rx = r.e[i].x + f * out.t.x - out.s * r.a[i].x;
            const float ry = r.e[i].y + f * out.t.y - out.s * r.a[i].y;
            // Trackers that disagree with the fit lose influence: a residual of 0.9 pixels weighs
            // 1, one of 4.9 weighs 0.2. The added 0.1 caps the weight at 10 and avoids dividing by
            // zero on an exact match.
            w[i] = 1.0f / (sqrtf(rx * rx + ry * ry) + 0.1f);
        }
        out = solve(r, w, f);
    }
    return out;
}

void add_residual(Residuals &r, Vect2f q, Vect2f current, Vect2i centre)
{
    r.e[r.n] = {current.x - q.x, current.y - q.y};
    r.a[r.n] = {current.x - float(centre.x), current.y - float(centre.y)};
    r.n++;
}

// Selected trackers, previous slot S against slot 0 through the gyro rotation of S frames.
void gyro_residuals(const Vision1TrackerEngine *e, Positions kind, float projFocal, Residuals &r)
{
    float p = 0, q = 0, y = 0;
    // Slot 0 holds the newest increment, so a distance of 3 sums slots 0, 1 and 2, the rotation
    // from the frame in slot 3 to the current one.
    for (int32_t k = 0; k < e->subSampling; k++) {
        p += e->pitchIncrement[k];
        q += e->rollIncrement[k];
        y += e->yawIncrement[k];
    }
    Matrix33f g;
    VIS2_SetMatrixFromIntegratedGyros(p, q, y, &g);
    const int32_t s = e->subSampling;
    for (int32_t i = 0; i < e->selectedCount; i++) {
        const Vision1TrackerHead *t = e->selected[i];
        Vect2f landed, current;
        if (kind == Positions::Integer) {
            VIS2_Proj_pointi(&t->position[s], &e->center, projFocal, &g, &landed);
            current = {float(t->position[0].x), float(t->position[0].y)};
        } else {
            VIS2_Proj_pointf(&t->positionF[s], &e->center, projFocal, &g, &landed);
            current = t->positionF[0];
        }
        add_residual(r, landed, current, e->center);
    }
}

// Image axes turned a quarter turn into the translation axes, scaled by the height.
void store(const Fit &f, int32_t heightMm, float out[3])
{
    // With t = (0.01, -0.02), s = 0.1 and a height of 1000 mm this gives 20, 10 and 100 mm.
    const float h = float(heightMm);
    out[0] = -f.t.y * h;
    out[1] = f.t.x * h;
    out[2] = f.s * h;
}

void gyro_estimate(Vision1TrackerEngine *e, Vision1Result *result, Positions kind, float projFocal,
                   int32_t rounds)
{
    Residuals r;
    gyro_residuals(e, kind, projFocal, r);
    store(fit(r, used_focal, rounds), e->heightMm[0], result->translation);
}

} // namespace

void vision1_translation_LS(Vision1TrackerEngine *e, const Vision1GoldenSet *, Vision1Result *r)
{
    gyro_estimate(e, r, Positions::Integer, 1.0f, 1);
}

void vision1_translation_LSf(Vision1TrackerEngine *e, const Vision1GoldenSet *, Vision1Result *r)
{
    gyro_estimate(e, r, Positions::Sub, 1.0f, 1);
}

void vision1_translation_IRLS(Vision1TrackerEngine *e, const Vision1GoldenSet *, Vision1Result *r)
{
    gyro_estimate(e, r, Positions::Integer, 1.0f, kRounds);
}

void vision1_translation_IRLSf(Vision1TrackerEngine *e, const Vision1GoldenSet *, Vision1Result *r)
{
    gyro_estimate(e, r, Positions::Sub, used_focal, kRounds);
}

void vision1_translation_IRLSf_gold(Vision1TrackerEngine *e, const Vision1GoldenSet *golden,
                                    Vision1Result *result)
{
    vision1_translation_IRLSf(e, golden, result);
    if (golden->count < 1) {
        result->goldValid = 0;
        result->goldTranslation[0] = result->goldTranslation[1] = result->goldTranslation[2] = 0;
        return;
    }
    Matrix33f attitudeT, reference, m;
    VIS2_Matrix33f_Transpose(&attitudeT, &e->attitudeRotation);
    // The current attitude matrix was built without yaw, so only the yaw difference goes in here:
    // 0.3 at the reference and 0.1 now give 0.2.
    VIS2_SetMatrixFromEuler(e->pitch[5], e->roll[5], e->yaw[5] - e->yaw[0], &reference);
    VIS2_Matrix33f_Multiply(&m, &attitudeT, &reference);
    Residuals r;
    for (int32_t i = 0; i < golden->count && i < VISION1_MAX_TRACKERS; i++) {
        const Vision1TrackerHead *t = golden->trackers[i];
        Vect2f landed;
        VIS2_Proj_pointf(&t->positionF[5], &e->center, used_focal, &m, &landed);
        add_residual(r, landed, t->positionF[0], e->center);
    }
    // Covers the whole movement since the reference in slot 5; the engine's per-frame division
    // touches only `translation`.
    store(fit(r, used_focal, kRounds), e->heightMm[0], result->goldTranslation);
    result->goldValid = 1;
}

void vision1_translation_OF(Vision1TrackerEngine *e, const Vision1GoldenSet *, Vision1Result *r)
{
    const Vision1TrackerHead *t = e->selected[0];
    const float dx = t->positionF[0].x - t->positionF[1].x;
    const float dy = t->positionF[0].y - t->positionF[1].y;
    const float h = float(e->heightMm[0]);
    // Pixels over focal give an angle, from which the gyro's share is taken: dy = 4, focal 200,
    // increment 0.005 and height 1000 give (0.02 - 0.005) * 1000 = 15 mm. The signs match those of
    // store().
    r->translation[0] = (dy / used_focal - e->pitchIncrement[0]) * h;
    r->translation[1] = (-dx / used_focal + e->rollIncrement[0]) * h;
    r->translation[2] = 0.0f;
}

float vision1_translation_set_focal(float focal, float divisor)
{
    used_focal = focal / divisor;
    return used_focal;
}

void vision1_translation_convert_to_screen(Vision1TrackerEngine *e, Vision1Result *r)
{
    const int32_t span = e->heightMm[0] * e->subSampling;
    // No height (or no frame distance): no picture motion can be told.
    const float k = span != 0 ? used_focal / float(span) : 0.0f;
    // The axes swap back here, undoing the quarter turn. At focal 200, height 1000 and distance 2,
    // a translation[1] of 30 mm becomes 30 * 200 / 2000 = 3 pixels per frame.
    e->screenTranslation.x = r->translation[1] * k;
    e->screenTranslation.y = r->translation[0] * k;
}
