/*
 * Estimates one image motion for the whole picture by matching the current and previous frames
 * from coarse to fine. The reduced pictures are built block line by block line; update then solves
 * the eighth, quarter and half levels in turn, each seeded by the one before, and doubles the last
 * result to full-picture pixels. Replace swaps the reduced pictures, so it must run after update
 * and before the next frame is prepared. The last and filtered flows in the gang state carry the
 * motion from frame to frame, seeding the search and overruling implausible reversals.
 */
#include "vision1_src/Optical/vision1_optical_tracker.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "common/rounding.h"

namespace
{

enum { kStrongGradientSq = 121, kMinCount = 3, kHalfRows = 8, kQuarterRows = 4 };
constexpr float kMaxCorrection = 2.0f;
constexpr float kMaxSeed = 2.0f;
constexpr float kMaxIntervalMs = 33.3f;

float dot(const float a[2], const float b[2])
{
    return a[0] * b[0] + a[1] * b[1];
}

void scaled(float out[2], const float in[2], float k)
{
    out[0] = in[0] * k;
    out[1] = in[1] * k;
}

// The seed is in pixels of the next coarser level and the result in pixels of this one. On failure
// `out` still holds the whole-pixel shift that was tried.
int32_t level_solve(Vision1OpticalGangState *s, int32_t level, const float seed[2], float out[2])
{
    vision1_get_dominant_motion(&s->levels[level], seed, &s->sums[level]);
    return vision1_solve_motion_params(&s->sums[level], out);
}

void prepare(Vision1Picture *half, Vision1Picture *quarter, Vision1Picture *eighth, int32_t b)
{
    // The order matters: the second reduction reads the quarter rows that the first has just
    // written.
    vision1_picture_reduction_blockline(half, nullptr, quarter, 2, 0, b, kHalfRows);
    vision1_picture_reduction_blockline(quarter, nullptr, eighth, 2, 0, b, kQuarterRows);
}

} // namespace

int32_t vision1_init_optical_tracker_gang(Vision1TrackerEngine *e, Vision1Gang *gang)
{
    auto *s = static_cast<Vision1OpticalGangState *>(calloc(1, sizeof(Vision1OpticalGangState)));
    s->columns = s->rows = s->trackerCount = 1;
    s->fullPicture = &e->currentFull;
    s->halfPicture = &e->currentHalf;
    s->previousFullPicture = &e->previousFull;
    s->previousHalfPicture = &e->previousHalf;
    const int32_t w = e->currentHalf.width, h = e->currentHalf.height;
    const int32_t f = e->currentHalf.format;
    vision1_picture_create(&s->currentQuarter, f, w / 2, h / 2);
    vision1_picture_create(&s->previousQuarter, f, w / 2, h / 2);
    vision1_picture_create(&s->currentEighth, f, w / 4, h / 4);
    vision1_picture_create(&s->previousEighth, f, w / 4, h / 4);
    // The levels point at picture structs, two of them inside the state itself, so the state must
    // stay where it was allocated.
    s->levels[VISION1_LEVEL_FULL] = {s->fullPicture, s->previousFullPicture};
    s->levels[VISION1_LEVEL_HALF] = {s->halfPicture, s->previousHalfPicture};
    s->levels[VISION1_LEVEL_QUARTER] = {&s->currentQuarter, &s->previousQuarter};
    s->levels[VISION1_LEVEL_EIGHTH] = {&s->currentEighth, &s->previousEighth};
    gang->state = s;
    auto *t = static_cast<Vision1OpticalTracker *>(calloc(1, sizeof(Vision1OpticalTracker)));
    t->index = 0;
    t->gang = gang;
    gang->trackers = t;
    vision1_init_optical_tracker(s, t);
    return 1;
}

int32_t vision1_init_optical_tracker(Vision1OpticalGangState *s, Vision1OpticalTracker *t)
{
    const int32_t cw = s->fullPicture->width / (2 * s->columns);
    const int32_t ch = s->fullPicture->height / (2 * s->rows);
    const int32_t c = t->index % s->columns, r = t->index / s->columns;
    t->cell[0] = 2 * cw * c;
    t->cell[1] = 2 * cw * c + 2 * cw;
    t->cell[2] = 2 * ch * r;
    t->cell[3] = 2 * ch * r + 2 * ch;
    // With one column and width 176, cw is 88: the cell spans 0 to 176 and is centred on 88. Both
    // slots get the centre, because update adds the frame's flow to slot 1.
    const Vect2i centre = {cw + 2 * cw * c, ch + 2 * ch * r};
    for (int32_t k = 0; k < 2; k++) {
        t->head.position[k] = centre;
        t->head.positionF[k] = {float(centre.x), float(centre.y)};
    }
    t->head.slotValid[0] = 0;
    return 1;
}

int32_t vision1_blockline_prepare_pictures(Vision1TrackerEngine *, Vision1Gang *gang, int32_t b)
{
    Vision1OpticalGangState *s = vision1_optical_state(gang);
    prepare(s->halfPicture, &s->currentQuarter, &s->currentEighth, b);
    return 1;
}

// Fills the previous pair straight from the previous half picture, without relying on the swap in
// replace.
int32_t vision1_blockline_prepare_old_pictures(Vision1TrackerEngine *, Vision1Gang *gang, int32_t b)
{
    Vision1OpticalGangState *s = vision1_optical_state(gang);
    prepare(s->previousHalfPicture, &s->previousQuarter, &s->previousEighth, b);
    return 1;
}

void vision1_picture_correct_vignetting(Vision1Picture *p, const float *gains, int32_t b,
                                        int32_t lines)
{
    const int32_t first = b * lines * p->width, n = lines * p->width;
    for (int32_t i = first; i < first + n; i++) {
        // There is one gain per pixel, indexed like the pixels. Results are truncated and capped:
        // 200 with gain 1.5 gives 300 and is stored as 255.
        const int32_t v = int32_t(float(p->pixels[i]) * gains[i]);
        p->pixels[i] = uint8_t(v >= 256 ? 255 : v);
    }
}

void vision1_get_dominant_motion(const Vision1MotionLevel *level, const float predicted[2],
                                 Vision1MotionSums *out)
{
    const Vision1Picture *c = level->current, *p = level->previous;
    const int32_t w = c->width, h = c->height;
    // Doubling turns the coarser level's pixels into this level's. The previous picture is then
    // read at (x - sx, y - sy), so the sums measure only the motion left over after this shift.
    const int32_t sx = vis2_round_half_away(2.0f * predicted[0]);
    const int32_t sy = vis2_round_half_away(2.0f * predicted[1]);
    memset(out, 0, sizeof(*out));
    out->shiftX = sx;
    out->shiftY = sy;
    // The bounds keep both 2 x 2 blocks inside their pictures. With sx = 3, x starts at 4 and
    // reads previous column 1; with sx = -3, x ends at w - 5 and reads previous columns up to w -
    // 1. A shift too large for the picture leaves the range empty and the count at 0.
    const int32_t x0 = sx >= 0 ? sx + 1 : 1, x1 = sx >= 0 ? w - 2 : w - 2 + sx;
    const int32_t y0 = sy >= 0 ? sy + 1 : 1, y1 = sy >= 0 ? h - 2 : h - 2 + sy;
    int64_t sxx = 0, sxy = 0, syy = 0, sxt = 0, syt = 0;
    int32_t count = 0;
    for (int32_t y = y0; y <= y1; y++) {
        const uint8_t *c0 = c->pixels + y * w, *c1 = c0 + w;
        const uint8_t *p0 = p->pixels + (y - sy) * w - sx, *p1 = p0 + w;
        for (int32_t x = x0; x <= x1; x++) {
            const int32_t cl = c0[x] + c1[x], cr = c0[x + 1] + c1[x + 1];
            const int32_t pl = p0[x] + p1[x], pr = p0[x + 1] + p1[x + 1];
            const int32_t ct = c0[x] + c0[x + 1], cb = c1[x] + c1[x + 1];
            const int32_t pt = p0[x] + p0[x + 1], pb = p1[x] + p1[x + 1];
            // Spatial gradients average four differences over both pictures, the temporal one four
            // differences between them; adding 2 before the shift rounds.
            const int32_t ix = (cr + pr - cl - pl + 2) >> 2;
            const int32_t iy = (cb + pb - ct - pt + 2) >> 2;
            const int32_t it = (cl + cr - pl - pr + 2) >> 2;
            // Flat areas say little about motion. A gradient of (11, 0) gives 121 and is skipped,
            // (11, 1) gives 122 and counts.
            if (ix * ix + iy * iy <= kStrongGradientSq)
                continue;
            sxx += ix * ix;
            sxy += ix * iy;
            syy += iy * iy;
            sxt += ix * it;
            syt += iy * it;
            count++;
        }
    }
    out->sxx = int32_t(sxx);
    out->sxy = int32_t(sxy);
    out->syy = int32_t(syy);
    out->sxt = int32_t(sxt);
    out->syt = int32_t(syt);
    out->count = count;
}

// Solves the 2 x 2 least-squares equations by determinants and adds the correction to the shift.
// With sxx = syy = 1000, sxy = 0, sxt = -500 and syt = 0, u is 0.5. It fails with fewer than four
// samples, with a zero determinant, as when all gradients share one direction, or with a
// correction above 2 pixels; flow then stays at the plain shift.
int32_t vision1_solve_motion_params(const Vision1MotionSums *s, float flow[2])
{
    flow[0] = float(s->shiftX);
    flow[1] = float(s->shiftY);
    const float sxx = float(s->sxx), sxy = float(s->sxy), syy = float(s->syy);
    const float sxt = float(s->sxt), syt = float(s->syt);
    const float d = sxx * syy - sxy * sxy;
    if (s->count <= kMinCount || d == 0.0f)
        return 0;
    const float u = -(syy * sxt - sxy * syt) / d;
    if (fabsf(u) > kMaxCorrection)
        return 0;
    const float v = -(sxx * syt - sxy * sxt) / d;
    if (fabsf(v) > kMaxCorrection)
        return 0;
    flow[0] += u;
    flow[1] += v;
    return 1;
}

void vision1_optical_seed(const Vision1TrackerEngine *e, const Vision1OpticalGangState *s,
                          float p[2])
{
    p[0] = p[1] = 0.0f;
    if (e->result->valid != 1)
        return;
    // Unsigned subtraction keeps the interval right when the millisecond counter wraps.
    const uint32_t d1 = uint32_t(e->timestampMs[1]) - uint32_t(e->timestampMs[2]);
    float scale = 0.0f;
    if (d1 != 0) {
        float dt = float(uint32_t(e->timestampMs[0]) - uint32_t(e->timestampMs[1]));
        if (dt > kMaxIntervalMs)
            dt = kMaxIntervalMs;
        // The factor 0.5 averages the last and filtered flows, and 16 converts full pixels to the
        // unit below the eighth level. The flow is also scaled by the ratio of the two frame
        // intervals, the earlier one taken as at least 8.3 ms. With both flows at 16 pixels and
        // equal 33 ms intervals, the seed is 1.
        const float span = float(d1) > 8.3f ? float(d1) * 16.0f : 132.8f;
        scale = 0.5f * dt / span;
    }
    p[0] = (s->lastFlow[0] + s->filteredFlow[0]) * scale;
    p[1] = (s->lastFlow[1] + s->filteredFlow[1]) * scale;
    // Shortens the seed to length 2 and keeps its direction: (3, 4) becomes (1.2, 1.6).
    if (fabsf(p[0]) >= kMaxSeed || fabsf(p[1]) >= kMaxSeed) {
        const float k = kMaxSeed / sqrtf(dot(p, p));
        scaled(p, p, k);
    }
}

int32_t vision1_update_optical_tracker_gang(Vision1TrackerEngine *e, Vision1Gang *gang)
{
    Vision1OpticalGangState *s = vision1_optical_state(gang);
    Vision1Result *r = e->result;
    e->selectedCount = 1;
    float p[2];
    vision1_optical_seed(e, s, p);

    float *f2 = s->levelFlow[0], *f1 = s->levelFlow[1], *f0 = s->levelFlow[2];
    const int32_t r2 = level_solve(s, VISION1_LEVEL_EIGHTH, p, f2);
    float p1[2] = {f2[0], f2[1]};
    // An eighth-level result that failed or points against the last flow is replaced by the seed,
    // doubled into eighth-level pixels.
    if (r->valid == 1 && (!r2 || dot(f2, s->lastFlow) < 0.0f))
        scaled(p1, p, 2.0f);
    float p0[2];
    if (level_solve(s, VISION1_LEVEL_QUARTER, p1, f1)) {
        p0[0] = f1[0];
        p0[1] = f1[1];
        // The limits 1.56 here and 6.25 at the half level both stand for about 5 full-picture
        // pixels, squared in their level's units. A faster flow that opposes the filtered one
        // gives way to it.
        if (dot(f1, f1) > 1.56f && dot(f1, s->filteredFlow) < 0.0f)
            scaled(p0, s->filteredFlow, 0.25f);
    } else {
        scaled(p0, p, 4.0f);
    }
    float frame[2] = {0.0f, 0.0f};
    const int32_t r0 = level_solve(s, VISION1_LEVEL_HALF, p0, f0);
    if (r0) {
        if (dot(f0, f0) > 6.25f && dot(f0, s->filteredFlow) < 0.0f)
            scaled(f0, s->filteredFlow, 0.5f);
        scaled(frame, f0, 2.0f);
    } else {
        r->valid = 0;
        e->selectedCount = 0;
    }
    // A valid flow of up to 5 pixels is adopted at once. Otherwise the filter barely moves and
    // decays: 10 with a frame flow of 20 becomes 9.999, and with a failed frame 9.801.
    if (r0 && dot(frame, frame) <= 25.0f && r->valid != 0) {
        s->filteredFlow[0] = frame[0];
        s->filteredFlow[1] = frame[1];
    } else {
        for (int32_t i = 0; i < 2; i++)
            s->filteredFlow[i] = (frame[i] * 0.01f + s->filteredFlow[i] * 0.99f) * 0.99f;
    }
    s->lastFlow[0] = frame[0];
    s->lastFlow[1] = frame[1];

    Vision1TrackerHead &h = vision1_optical_trackers(gang)->head;
    h.position[0] = {h.position[1].x + vis2_round_half_away(frame[0]),
                     h.position[1].y + vis2_round_half_away(frame[1])};
    h.positionF[0] = {h.positionF[1].x + frame[0], h.positionF[1].y + frame[1]};
    return r->valid != 0;
}

int32_t vision1_replace_optical_tracker_gang(Vision1TrackerEngine *, Vision1Gang *gang)
{
    Vision1OpticalGangState *s = vision1_optical_state(gang);
    // Only the pixels change places, so the level pointers set at creation remain right.
    vision1_picture_swap_pixels(&s->currentQuarter, &s->previousQuarter);
    vision1_picture_swap_pixels(&s->currentEighth, &s->previousEighth);
    vision1_replace_optical_tracker(s, vision1_optical_trackers(gang));
    return 1;
}

int32_t vision1_replace_optical_tracker(Vision1OpticalGangState *, Vision1OpticalTracker *)
{
    return 1;
}

int32_t vision1_release_optical_tracker_gang(Vision1TrackerEngine *, Vision1Gang *gang)
{
    Vision1OpticalGangState *s = vision1_optical_state(gang);
    // The full and half pictures belong to the engine and are left alone; the four reduced ones
    // live in the state and are released before it.
    free(gang->trackers);
    vision1_picture_release(&s->currentQuarter);
    vision1_picture_release(&s->previousQuarter);
    vision1_picture_release(&s->currentEighth);
    vision1_picture_release(&s->previousEighth);
    free(s);
    gang->trackers = gang->state = nullptr;
    return 1;
}
