/*
 * Follows corners from frame to frame and seeds trackers that need a new one. The two searches
 * score corner pixels against the tracker's patch, refine the best one to half a pixel and, on
 * success, update position, exclusion square and slotValid. The seeding functions take the first
 * corner that no neighbour excludes and whose patch is accepted, and leave slotValid alone. The
 * spiral functions need a label map holding the tracker's label; the golden search and the list
 * seeding need the finished row index instead.
 */
#include "vision1_src/Corner/corner_search.h"

#include <math.h>
#include <string.h>

#include "common/vis2_fatal.h"
#include "vision1_src/Corner/corner_patch.h"

// Scores are sums over 49 pixels, lower being better. A candidate below refinement gets its eight
// neighbours scored too, the best integer match must be below maximum to be refined, and the
// refined score must be below acceptance.
Vision1CornerThresholds vision1_corner_thresholds = {550, 900, 1200};

// Scales the base values and not the current ones, so repeated calls do not accumulate: 1.5 gives
// 825, 1350 and 1800, and 1 restores the defaults.
void vision1_update_thresholds(float scale)
{
    vision1_corner_thresholds.acceptance = int32_t(scale * 550.0f);
    vision1_corner_thresholds.maximum = int32_t(scale * 900.0f);
    vision1_corner_thresholds.refinement = int32_t(scale * 1200.0f);
}

namespace
{

constexpr int32_t kUnscored = 0;
// Read back as a score this is 1000000, the value a search starts from, so a blocked cell can
// never count as an improvement.
constexpr int32_t kBlocked = 1000001; // start position that may not match itself
constexpr int32_t kTableSide = 2 * VISION1_SEARCH_MAX_RADIUS + 1;

// Largest r <= radius (and <= the table span) keeping (x0, y0) +- r four pixels inside; -1
// when none.
int32_t fit_radius(const Vision1Picture *picture, Vect2i p, int32_t radius)
{
    // The four pixels cover the 3 of the patch and 1 for the half-pixel refinement. In a picture
    // 320 wide, x = 310 allows at most r = 5.
    int32_t r = radius < VISION1_SEARCH_MAX_RADIUS ? radius : VISION1_SEARCH_MAX_RADIUS;
    while (r >= 0 && (p.x - r < 4 || p.y - r < 4 || p.x + r > picture->width - 5 ||
                      p.y + r > picture->height - 5))
        r--;
    return r;
}

// Visits rings firstRing .. rings - 1 around the start; `visit` returns true to stop. Returns
// the ring of the stop, or `rings` when the walk ran out.
template <typename Visit>
int32_t walk_spiral(Vect2i start, int32_t firstRing, int32_t rings, Visit visit)
{
    static const int8_t directions[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int32_t k = firstRing; k < rings; k++) {
        if (k == 0) {
            if (visit(start))
                return 0;
            continue;
        }
        // Starts on the top left corner of the ring and steps before visiting, so that corner
        // comes last. Four sides of 2 * k steps visit each of the 8 * k positions once.
        Vect2i p{start.x - k, start.y - k};
        for (const auto &d : directions)
            for (int32_t n = 0; n < 2 * k; n++) {
                p.x += d[0];
                p.y += d[1];
                if (visit(p))
                    return k;
            }
    }
    return rings;
}

bool is_corner_label(const Vision1Picture *labelMap, Vect2i p, int32_t label)
{
    // One half-resolution label stands for 2 x 2 full-resolution pixels, so all four pass or fail
    // together.
    return labelMap->pixels[(p.y / 2) * labelMap->width + p.x / 2] == uint8_t(label);
}

void take_position(Vision1CornerTracker *t, Vect2i p)
{
    t->head.position[0] = p;
    t->head.positionF[0] = {float(p.x), float(p.y)};
}

void set_exclusion(Vision1CornerTracker *t, Vect2i p)
{
    t->exclXMin = p.x - VISION1_EXCLUSION;
    t->exclXMax = p.x + VISION1_EXCLUSION;
    t->exclYMin = p.y - VISION1_EXCLUSION;
    t->exclYMax = p.y + VISION1_EXCLUSION;
}

// Best match of a search with every position scored at most once.
struct Match {
    int32_t best;
    Vect2i at;
    bool improve(int32_t score, Vect2i p)
    {
        // A tie keeps the earlier position, so the visiting order matters.
        if (score >= best)
            return false;
        best = score;
        at = p;
        return true;
    }
};

// Offsets from the search start into a square table of scores (stored + 1, 0 = unscored).
struct ScoreTable {
    Vect2i start;
    int32_t side;
    int32_t span;
    int32_t *cells;

    // Storing the score plus 1 keeps a perfect match of 0 distinct from an unscored cell. The
    // offset must lie within the span: with span 6 and side 13, the start itself is cell 6 * 13 +
    // 6 = 84.
    int32_t &cell(Vect2i p)
    {
        return cells[(p.y - start.y + span) * side + (p.x - start.x + span)];
    }
    bool holds(Vect2i p) const
    {
        return p.x - start.x >= -span && p.x - start.x <= span && p.y - start.y >= -span &&
               p.y - start.y <= span;
    }
};

} // namespace

int32_t test_neighbours(Vect2i p, const Vision1CornerTracker *n)
{
    // A neighbour's square also counts after a handover, even when its slot is no longer valid.
    return (n->head.slotValid[0] == 1 || n->handedOver == 1) && n->exclXMin <= p.x &&
           p.x <= n->exclXMax && n->exclYMin <= p.y && p.y <= n->exclYMax;
}

int32_t vision1_is_position_excluded(const Vision1CornerTracker *t, Vect2i p)
{
    const Vision1CornerTracker *trackers = vision1_corner_trackers(t->gang);
    for (int32_t k = 0; k < VISION1_NEIGHBOURS; k++)
        if (t->neighbours[k] >= 0 && test_neighbours(p, &trackers[t->neighbours[k]]))
            return 1;
    return 0;
}

int32_t vision1_search_corner(Vision1CornerTracker *t, const Vision1Picture *labelMap,
                              const Vision1Picture *picture)
{
    const Vision1CornerThresholds th = vision1_corner_thresholds;
    const Vect2i start = t->head.position[0];
    const int32_t r = fit_radius(picture, start, t->radius);
    if (r < 0)
        return 0;
    // Sized for the largest radius, but only side * side cells are used and cleared. The walk
    // stays below ring r and score_around reaches one further, so no access leaves the table.
    int32_t cells[kTableSide * kTableSide];
    ScoreTable table{start, 2 * r + 1, r, cells};
    memset(cells, 0, sizeof(int32_t) * size_t(table.side * table.side));
    Match match{1000000, start};

    auto score = [&](Vect2i p) {
        int32_t &cell = table.cell(p);
        if (cell != kUnscored)
            return;
        const int32_t s = vision1_corner_sad(picture, t, p);
        cell = s + 1;
        match.improve(s, p);
    };
    auto score_around = [&](Vect2i p) {
        for (int32_t dy = -1; dy <= 1; dy++)
            for (int32_t dx = -1; dx <= 1; dx++)
                score({p.x + dx, p.y + dy});
    };

    int32_t firstRing = 0;
    // Once two matches have been counted, the start is marked as scored, so it cannot win, not
    // even as the neighbour of a candidate.
    if (t->trackCount >= 2) {
        table.cell(start) = kBlocked;
        if (th.refinement > 1000000)
            score_around(start);
        firstRing = 1;
    }
    int32_t candidates = 0;
    const int32_t ring = walk_spiral(start, firstRing, r, [&](Vect2i p) {
        if (!is_corner_label(labelMap, p, t->label) || table.cell(p) != kUnscored)
            return false;
        score(p);
        if (table.cell(p) - 1 < th.refinement)
            score_around(p);
        // Only labelled pixels scored by the walk itself count as candidates, not their
        // neighbours. The walk ends early after four of them if one score is already acceptable;
        // otherwise it runs through all rings.
        return ++candidates >= 4 && match.best < th.acceptance;
    });
    // The integer match may miss acceptance here, since refinement can still lower it: with the
    // default thresholds 700 goes on and passes if it drops to 549, while 900 is refused at once.
    if (match.best >= th.maximum)
        return 0;

    const Vect2i before = t->head.position[0];
    const Vect2f beforeF = t->head.positionF[0];
    t->foundRing = ring;
    take_position(t, match.at);
    t->score = match.best;
    vision1_corner_sad_subpixel(picture, t);
    // Only the position is put back; score and foundRing keep the values of the failed attempt.
    if (t->score >= th.acceptance) {
        t->head.position[0] = before;
        t->head.positionF[0] = beforeF;
        return 0;
    }
    t->trackCount += 1;
    // Counts 0 to 60 keep the patch, so after a reset to 0 it is retaken at the 62nd match.
    // Clearing patchAttempts first rules out a forced patch here. A refusal returns 0 with the new
    // position kept, but before the exclusion square and slotValid are set.
    if (t->framesSincePatch++ > 60) {
        t->framesSincePatch = 0;
        t->patchAttempts = 0;
        if (!vision1_copy_patch(picture, t, match.at.x, match.at.y, 1))
            return 0;
    }
    set_exclusion(t, match.at);
    t->head.slotValid[0] = 1;
    return 1;
}

namespace
{

bool fits(const Vision1Picture *picture, Vect2i p, int32_t margin)
{
    return p.x >= margin && p.y >= margin && p.x <= picture->width - 1 - margin &&
           p.y <= picture->height - 1 - margin;
}

int32_t search_min_i(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

} // namespace

int32_t vision1_search_gold_corner(Vision1CornerTracker *t, Vision1Gang *gang,
                                   const Vision1Picture *picture)
{
    const Vision1CornerGangState *s = vision1_corner_state(gang);
    const Vision1CornerThresholds th = vision1_corner_thresholds;
    const int32_t x = t->predX, y = t->predY, w = picture->width, h = picture->height;
    // Half-resolution range around the prediction, clipped at the borders: x = 101 gives columns
    // 49 to 51, which cover full-resolution pixels 98 to 103.
    const int32_t colFirst = x < 8 ? 2 : (x - 2) >> 1, colLast = search_min_i(x + 2, w - 6) >> 1;
    const int32_t rowFirst = y < 8 ? 2 : (y - 2) >> 1, rowLast = search_min_i(y + 2, h - 6) >> 1;

    // Candidates lie within 4 pixels of the prediction, their neighbourhoods one further.
    constexpr int32_t kSpan = 6;
    int32_t cells[(2 * kSpan + 1) * (2 * kSpan + 1)] = {};
    ScoreTable table{{x, y}, 2 * kSpan + 1, kSpan, cells};
    Match match{100000, {x, y}};
    auto score = [&](Vect2i p) {
        // Also false for a position scored before, so a candidate already reached as a neighbour
        // does not have its own surroundings scored.
        if (!table.holds(p) || table.cell(p) != kUnscored ||
            !fits(picture, p, VISION1_GOLDEN_MARGIN))
            return false;
        const int32_t v = vision1_corner_sad_blurry(picture, t, p);
        table.cell(p) = v + 1;
        match.improve(v, p);
        return v < th.refinement;
    };
    for (int32_t q = rowFirst; q <= rowLast; q++)
        for (int32_t k = s->rowFirst[q]; k <= s->rowLast[q]; k++) {
            const Vect2i c = s->corners[k];
            if (c.x < colFirst || c.x > colLast)
                continue;
            const Vect2i quad[4] = {{2 * c.x, 2 * c.y},
                                    {2 * c.x + 1, 2 * c.y},
                                    {2 * c.x, 2 * c.y + 1},
                                    {2 * c.x + 1, 2 * c.y + 1}};
            for (const Vect2i &p : quad)
                if (score(p))
                    for (int32_t dy = -1; dy <= 1; dy++)
                        for (int32_t dx = -1; dx <= 1; dx++)
                            score({p.x + dx, p.y + dy});
        }

    const Vect2i before = t->head.position[0];
    const Vect2f beforeF = t->head.positionF[0];
    take_position(t, match.at);
    t->score = match.best;
    // Too near the edge for the refinement: the integer match stands.
    if (fits(picture, match.at, VISION1_GOLDEN_REFINE_MARGIN))
        vision1_corner_sad_subpixel_blurry(picture, t);
    // Failure also ends the golden state, besides restoring the position.
    if (t->score >= th.acceptance) {
        t->head.position[0] = before;
        t->head.positionF[0] = beforeF;
        t->golden = 0;
        return 0;
    }
    t->trackCount += 1;
    const float d = t->goldenHeading - s->heading;
    // The second term covers a heading that has passed the full turn: a stored 6.25 against a
    // current 0.01 gives d = 6.24 and e of about 0.043, which is within the limit.
    const float e = fminf(fabsf(d), fabsf(d - 6.2831855f));
    // The patch is kept for 16 matches after a retake as long as the heading stays within 0.08
    // radians of the one it was taken at; whichever limit is passed first triggers the next
    // retake.
    if (!(t->framesSincePatch++ < 16 && e <= 0.08f)) {
        t->framesSincePatch = 0;
        vision1_copy_patch_gold(picture, t, match.at.x, match.at.y);
        t->goldenHeading = s->heading;
    }
    set_exclusion(t, match.at);
    t->head.slotValid[0] = 1;
    return 1;
}

namespace
{

int32_t init_from_list(Vision1CornerTracker *t, Vision1Gang *gang, bool reverse)
{
    const Vision1CornerGangState *s = vision1_corner_state(gang);
    const Vision1Picture *picture = s->fullPicture;
    const int32_t w = picture->width, h = picture->height;
    t->patchAttempts = t->framesSincePatch = t->trackCount = 0;
    if (s->cornerCount < 1)
        return 0;
    const int32_t xlo = t->cellXMin > 4 ? t->cellXMin : 4;
    const int32_t xhi = search_min_i(w - 5, t->cellXMax);
    // The list is sorted by row, so its first and last corners suffice to tell that none can lie
    // in the cell's rows.
    if (s->corners[0].y > search_min_i(h - 5, t->cellYMax) >> 1 ||
        s->corners[s->cornerCount - 1].y < (t->cellYMin > 4 ? t->cellYMin : 4) >> 1)
        return 0;
    for (int32_t n = 0; n < t->scanRowCount; n++) {
        const int32_t q = t->scanRows[n];
        const int32_t first = s->rowFirst[q], last = s->rowLast[q];
        if (first > last)
            continue;
        // reverse changes only the order within a row; the order of the rows comes from scanRows.
        // The first acceptable corner wins, so both orders decide which one is taken.
        for (int32_t m = 0; m <= last - first; m++) {
            const int32_t k = reverse ? last - m : first + m;
            if (reverse && k >= VISION1_MAX_CORNERS)
                VIS2_FATAL("%s:%d: k<1000\n", VIS2_SOURCE, __LINE__);
            const Vect2i c = s->corners[k];
            const Vect2i tries[4] = {{2 * c.x, 2 * c.y},
                                     {2 * c.x + 1, 2 * c.y},
                                     {2 * c.x + 1, 2 * c.y + 1},
                                     {2 * c.x, 2 * c.y + 1}};
            for (const Vect2i &p : tries) {
                // Copying comes last because it overwrites the patch and counts an attempt even
                // when it refuses. Only x is compared with the cell here; the rows are limited by
                // scanRows.
                if (p.x < xlo || p.x > xhi || vision1_is_position_excluded(t, p) ||
                    !vision1_copy_patch(picture, t, p.x, p.y, 1))
                    continue;
                take_position(t, p);
                set_exclusion(t, p);
                return 1;
            }
        }
    }
    return 0;
}

} // namespace

int32_t vision1_init_corner_array(Vision1CornerTracker *t, Vision1Gang *gang)
{
    return init_from_list(t, gang, false);
}

int32_t vision1_init_corner_rev_array(Vision1CornerTracker *t, Vision1Gang *gang)
{
    return init_from_list(t, gang, true);
}

int32_t vision1_init_corner(Vision1CornerTracker *t, const Vision1Picture *labelMap,
                            const Vision1Picture *picture)
{
    t->patchAttempts = t->framesSincePatch = t->trackCount = 0;
    const Vect2i start = t->head.position[0];
    const int32_t r = fit_radius(picture, start, t->radius);
    Vect2i found{};
    // The nearest ring with an acceptable corner wins, without comparing scores. As in the list
    // seeding, the patch copy is tested last because of its side effects.
    const int32_t ring = walk_spiral(start, 0, r, [&](Vect2i p) {
        if (!is_corner_label(labelMap, p, t->label) || vision1_is_position_excluded(t, p) ||
            !vision1_copy_patch(picture, t, p.x, p.y, 1))
            return false;
        found = p;
        return true;
    });
    // Covers a start too near the edge and a radius of 0, where no ring is visited, as well as a
    // walk that ran out.
    if (r <= 0 || ring >= r)
        return 0;
    take_position(t, found);
    set_exclusion(t, found);
    return 1;
}
