/*
 * Drives one frame at a time: it stores the attitude, lets the gangs measure, turns the chosen
 * trackers into a translation and moves the histories on. The gang family is reached through
 * function pointers in the engine, so init has to install them before config calls the first. Slot
 * 0 of a history is the current frame and slot k the frame k back. Tracking runs before the
 * estimate, which reads the selection and frame distance, and the shift comes last.
 */
#include "vision1_src/vision1_tracker_engine.h"

#include <string.h>

#include "common/rotation.h"
#include "vision1_src/vision1_gang_families.h"
#include "vision1_src/vision1_translation.h"

namespace
{

enum { kMethodCount = 6, kKeepRecordFirst = 6, kKeepRecordLast = 7 };

// Indexed directly by translation_method, so reordering the entries changes what each setting
// selects.
const Vision1Estimator kEstimators[kMethodCount] = {
    vision1_translation_LS,    vision1_translation_LSf,        vision1_translation_IRLS,
    vision1_translation_IRLSf, vision1_translation_IRLSf_gold, vision1_translation_OF,
};

void write_current(Vision1TrackerEngine *e, const AttitudeEntry *a)
{
    e->pitch[0] = a->angles[0];
    e->roll[0] = a->angles[1];
    e->yaw[0] = a->angles[2];
    e->pitchIncrement[0] = a->increments[0];
    e->rollIncrement[0] = a->increments[1];
    e->yawIncrement[0] = a->increments[2];
    e->heightMm[0] = a->heightMm;
    e->timestampMs[0] = int32_t(a->timestampMs);
}

// Applies `step(history)` to each of the eight histories.
template <typename Step> void for_each_history(Vision1TrackerEngine *e, Step step)
{
    step(e->pitch);
    step(e->roll);
    step(e->yaw);
    step(e->heightMm);
    step(e->timestampMs);
    step(e->pitchIncrement);
    step(e->rollIncrement);
    step(e->yawIncrement);
}

void clear_translation(Vision1Result *r)
{
    r->translation[0] = r->translation[1] = r->translation[2] = 0.0f;
    r->valid = 0;
}

void update_all(Vision1TrackerEngine *e, Vision1FamilyIterator next)
{
    // Tracking iterators choose the frame distance and trackers in their last call, so the loop
    // must run until null comes back.
    for (Vision1Gang *g = next(e); g; g = next(e))
        if (g->update)
            g->update(e, g);
}

} // namespace

void vision1_tracker_engine_init(Vision1TrackerEngine *e)
{
    e->initGangs = vision1_init_hybridco_gang;
    e->releaseGangs = vision1_release_hybridco_gang;
    e->selectGangForResetting = vision1_select_next_hybridco_gang_for_resetting;
    e->selectGangForTracking = vision1_select_next_hybridco_gang_for_tracking;
    e->selectGangForReplacing = vision1_select_next_hybridco_gang_for_replacing;
}

int32_t vision1_tracker_engine_config(Vision1TrackerEngine *e)
{
    vision1_translation_set_focal(e->focal, 1.0f);
    e->center = e->configCenter;
    for_each_history(e, [](auto *h) { memset(h, 0, sizeof(*h) * VISION1_HISTORY); });
    const int32_t created = e->initGangs(e);
    // Below zero, so compute goes straight to tracking; a positive value spends that many frames
    // in the reset branch.
    e->resetFrames = -1;
    return created;
}

void vision1_tracker_engine_prepare_tracking(Vision1TrackerEngine *e, int32_t blockLine)
{
    for (Vision1Gang *g = e->selectGangForResetting(e); g; g = e->selectGangForResetting(e))
        if (g->prepare)
            g->prepare(e, g, blockLine);
}

int32_t vision1_tracker_engine_compute(Vision1TrackerEngine *e, Vision1Result *r,
                                       const AttitudeEntry *attitude)
{
    write_current(e, attitude);
    if (e->resetFrames > 0) {
        e->resetFrames--;
        clear_translation(r);
        // Reset frames skip the full shift: slot 1 follows the current frame and older slots keep
        // their values.
        for_each_history(e, [](auto *h) { h[1] = h[0]; });
        update_all(e, e->selectGangForResetting);
        return 1;
    }
    e->result = r;
    update_all(e, e->selectGangForTracking);
    // Yaw is left at zero; the golden estimator, which reads this matrix, puts the yaw change into
    // its reference instead.
    VIS2_SetMatrixFromEuler(e->pitch[0], e->roll[0], 0.0f, &e->attitudeRotation);
    vision1_tracker_engine_estimate_translation(e, r);
    r->subSampling = e->subSampling;
    // The estimate spans subSampling frames, so 30 mm over 3 frames becomes 10 mm per frame. This
    // must follow the estimate, whose screen conversion does its own division.
    if (r->valid == 1) {
        const float perFrame = float(1.0 / double(e->subSampling));
        for (float &t : r->translation)
            t *= perFrame;
    }
    memcpy(r->translationCopy, r->translation, sizeof(r->translation));
    for (Vision1Gang *g = e->selectGangForReplacing(e); g; g = e->selectGangForReplacing(e))
        if (g->replace)
            g->replace(e, g);
    // Goes from old to new so that no value is overwritten before it has moved. It stops at slot
    // 4, leaving slot 5, the golden reference, untouched.
    for_each_history(e, [](auto *h) {
        for (int32_t k = 4; k > 0; k--)
            h[k] = h[k - 1];
    });
    return 1;
}

void vision1_tracker_engine_estimate_translation(Vision1TrackerEngine *e, Vision1Result *r)
{
    if (e->selectedCount == 0) {
        clear_translation(r);
        e->screenTranslation = {0.0f, 0.0f};
        return;
    }
    r->valid = 1;
    r->goldValid = 0;
    // Methods 6 and 7 run no estimator: the translation already in the record stays and counts as
    // valid.
    if (translation_method >= 0 && translation_method < kMethodCount) {
        const Vision1GoldenSet golden{e->goldenCount, e->goldenTrackers};
        kEstimators[translation_method](e, &golden, r);
    } else if (translation_method < kKeepRecordFirst || translation_method > kKeepRecordLast) {
        clear_translation(r);
    }
    if (r->valid == 1)
        vision1_translation_convert_to_screen(e, r);
    else
        e->screenTranslation = {0.0f, 0.0f};
}

void vision1_tracker_engine_reinit_tracking(Vision1TrackerEngine *e)
{
    e->selectedCount = 0;
}

void vision1_tracker_engine_release(Vision1TrackerEngine *e)
{
    if (e->releaseGangs)
        e->releaseGangs(e);
}
