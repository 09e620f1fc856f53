/*
 * Decides which groups of trackers the engine works with in a frame and, for the mixed families,
 * when to change from one kind to the other. A family has init and release functions plus three
 * selectors, for resetting, tracking and replacing, which are called again and again until they
 * return null. The call after a gang's update also chooses the trackers and leaves that choice on
 * the engine. State lives in file-level variables, so two engines using the same family would
 * share it. Choices made while tracking steer the replacing pass of that frame and the next
 * frame's tracking.
 */
#include "vision1_src/vision1_gang_families.h"

#include <string.h>

#include "vision1_src/Block/vision1_block_tracker.h"
#include "vision1_src/Corner/corner_detection.h"
#include "vision1_src/Corner/vision_corner_tracker.h"
#include "vision1_src/Optical/vision1_optical_tracker.h"
#include "vision1_src/vision1_selection.h"

namespace
{

// The two hybrid values are indexes into Hybrid::gangs, and kNone is one below the first so that
// an increment starts a pass.
enum { kNone = -1, kHybridCorner = 0, kHybridBlock = 1 };
// The holds are counted in frames, and the count drops at the start of a tracking pass. After a
// hold of 5 is set, the next frame sees 4 and the fifth sees 0, so four frames are covered.
enum { kInitialHold = 15, kOpticalHold = 30, kCornerHold = 5, kMinGoldenFrames = 3 };
enum { kMethodIRLSf = 3, kMethodGolden = 4, kMethodOptical = 5 };

void create_block(Vision1TrackerEngine *e, Vision1Gang *g)
{
    *g = Vision1Gang{vision1_reset_block_tracker_gang,   nullptr, vision1_update_block_tracker_gang,
                     vision1_replace_block_tracker_gang, nullptr, nullptr};
    // Must follow the assignment above, which replaces the whole struct and would wipe anything
    // that init stores in it.
    vision1_init_block_tracker_gang(e, g);
}

void create_corner(Vision1TrackerEngine *e, Vision1Gang *g)
{
    *g = Vision1Gang{vision1_reset_corner_tracker_gang,
                     vision1_blockline_corner_search,
                     vision1_update_corner_tracker_gang,
                     vision1_replace_corner_tracker_gang,
                     nullptr,
                     nullptr};
    vision1_init_corner_tracker_gang(e, g);
}

void create_optical(Vision1TrackerEngine *e, Vision1Gang *g)
{
    *g = Vision1Gang{nullptr,
                     vision1_blockline_prepare_pictures,
                     vision1_update_optical_tracker_gang,
                     vision1_replace_optical_tracker_gang,
                     nullptr,
                     nullptr};
    vision1_init_optical_tracker_gang(e, g);
}

// Yields gangs[0 .. n-1] in turn, then NULL with the index back at -1.
Vision1Gang *next_of(int32_t &index, Vision1Gang *gangs, int32_t n)
{
    // With n = 1 the index goes from -1 to 0 and the gang is returned; the next call reaches 1,
    // puts -1 back and ends the pass. A pass given up before its null would leave the next one
    // starting in the middle.
    if (++index < n)
        return &gangs[index];
    index = kNone;
    return nullptr;
}

Vision1Gang *done(int32_t &index)
{
    index = kNone;
    return nullptr;
}

// Corner selection of the corner family, with golden trackers when they are settled.
void select_corner_frame(Vision1TrackerEngine *e, Vision1Gang *corner, bool keepGolden)
{
    const Vision1CornerGangState *s = vision1_corner_state(corner);
    // The corner family clears the golden list each frame; the hybridco family passes true and
    // keeps the count that is already there.
    if (!keepGolden)
        e->goldenCount = 0;
    // The comparison is strict, so golden trackers are handed over only from a goldenFrames count
    // of 4.
    if (s->goldenTrackerCount > 0 && s->goldenFrames > kMinGoldenFrames)
        vision1_select_golden_trackers(e, corner);
}

struct Single {
    int32_t index = kNone;
    Vision1Gang gang{};
};

Single blockFamily, cornerFamily, opticalFamily;

int32_t init_single(Single &f, Vision1TrackerEngine *e,
                    void (*create)(Vision1TrackerEngine *, Vision1Gang *))
{
    // Starts a fresh pass even if an earlier use stopped halfway.
    f.index = kNone;
    create(e, &f.gang);
    return 1;
}

// The family's gang, then the family's choice of trackers.
Vision1Gang *track_single(Single &f, Vision1TrackerEngine *e,
                          int32_t (*select)(Vision1TrackerEngine *, Vision1Gang *))
{
    if (f.index == kNone)
        return next_of(f.index, &f.gang, 1);
    // Reached on the second call, when the gang has had its turn. The return value is not needed,
    // since the choice is stored on the engine.
    select(e, &f.gang);
    return done(f.index);
}

struct Hybrid {
    int32_t index = kNone;
    int32_t count = 2;
    // Carries the number of chosen corners from the tracking pass to the replacing pass, where
    // fewer than 2 brings in the block gang.
    int32_t cornerChosen = 0;
    Vision1Gang gangs[2]{};
} hybrid;

Vision1HybridcoState hybridco = {kNone, {}, 0, 0, 0, {0.0f, 0.0f}};

Vision1Gang &hc_corner()
{
    return hybridco.gangs[VISION1_HYBRIDCO_CORNER];
}
Vision1Gang &hc_optical()
{
    return hybridco.gangs[VISION1_HYBRIDCO_OPTICAL];
}

// Writes the last and the filtered flow alike, so the optical gang starts from one consistent
// estimate and not from values of an earlier run.
void set_optical_flows(const float flow[2])
{
    Vision1OpticalGangState *s = vision1_optical_state(&hc_optical());
    memcpy(s->lastFlow, flow, sizeof(s->lastFlow));
    memcpy(s->filteredFlow, flow, sizeof(s->filteredFlow));
}

void switch_to_optical()
{
    // Seeds the optical gang with the smoothed motion, so its search starts near the present speed
    // instead of at rest.
    set_optical_flows(hybridco.filteredMotion);
    hybridco.opticalWanted = 1;
    hybridco.holdFrames = kOpticalHold;
}

void schedule_corner(Vision1TrackerEngine *e)
{
    Vision1Gang *corner = &hc_corner();
    if (vision1_select_hybridco_best_sub_sampling_corner(e, corner) == 1) {
        // A working corner choice is kept during the hold or with at least 4 trackers, unless the
        // speed is too high. With 3 or fewer after the hold the optical gang takes over.
        if (hybridco.holdFrames != 0 || e->selectedCount > 3) {
            if (vision1_is_speed_above_threshold(e))
                switch_to_optical();
            else
                hybridco.opticalWanted = 0;
        } else {
            switch_to_optical();
        }
        // Runs even when a switch has just been requested, because this frame's translation still
        // comes from the corners.
        select_corner_frame(e, corner, true);
    } else if (hybridco.holdFrames != 0) {
        // Failure is tolerated during the hold. Just after a change to corners the gang may have
        // nothing to follow yet, and giving up here would send it straight back.
        hybridco.opticalWanted = 0;
    } else {
        switch_to_optical();
        // Must come after the switch, which copies this motion into the optical gang; the filter
        // itself then starts again from zero.
        hybridco.filteredMotion[0] = hybridco.filteredMotion[1] = 0.0f;
    }
}

void schedule_optical(Vision1TrackerEngine *e)
{
    vision1_select_hybridco_best_sub_sampling_optical(e, &hc_optical());
    // The hold is tested first, so the image check is skipped until the count has run out. From
    // the initial 15 the first check falls in the 15th tracking pass.
    if (hybridco.holdFrames == 0 && vision1_is_image_suitable(e, &hc_optical())) {
        static const float zero[2] = {0.0f, 0.0f};
        hybridco.opticalWanted = 0;
        hybridco.holdFrames = kCornerHold;
        set_optical_flows(zero);
    } else {
        hybridco.opticalWanted = 1;
    }
}

void filter_motion(const Vision1TrackerEngine *e)
{
    float *m = hybridco.filteredMotion;
    if (e->result->valid) {
        // Works out as 0.0099 * new + 0.9801 * old, a slow average that also leaks towards zero.
        // Starting from 0, a motion of 10 pixels gives 0.099 after one frame.
        m[0] = (e->screenTranslation.x * 0.01f + m[0] * 0.99f) * 0.99f;
        m[1] = (e->screenTranslation.y * 0.01f + m[1] * 0.99f) * 0.99f;
    } else {
        // The factor is 0.99 * 0.99, so an invalid frame acts exactly like a valid one with no
        // motion.
        m[0] *= 0.9801f;
        m[1] *= 0.9801f;
    }
}

} // namespace

// Block family.

int32_t vision1_init_block_gang(Vision1TrackerEngine *e)
{
    return init_single(blockFamily, e, create_block);
}

int32_t vision1_release_block_gang(Vision1TrackerEngine *e)
{
    return vision1_release_block_tracker_gang(e, &blockFamily.gang);
}

Vision1Gang *vision1_select_next_block_gang_for_resetting(Vision1TrackerEngine *)
{
    return next_of(blockFamily.index, &blockFamily.gang, 1);
}

Vision1Gang *vision1_select_next_block_gang_for_tracking(Vision1TrackerEngine *e)
{
    return track_single(blockFamily, e, vision1_select_best_sub_sampling_block);
}

Vision1Gang *vision1_select_next_block_gang_for_replacing(Vision1TrackerEngine *)
{
    return next_of(blockFamily.index, &blockFamily.gang, 1);
}

// Corner family.

int32_t vision1_init_corner_gang(Vision1TrackerEngine *e)
{
    return init_single(cornerFamily, e, create_corner);
}

int32_t vision1_release_corner_gang(Vision1TrackerEngine *e)
{
    return vision1_release_corner_tracker_gang(e, &cornerFamily.gang);
}

Vision1Gang *vision1_select_next_corner_gang_for_resetting(Vision1TrackerEngine *)
{
    return next_of(cornerFamily.index, &cornerFamily.gang, 1);
}

Vision1Gang *vision1_select_next_corner_gang_for_tracking(Vision1TrackerEngine *e)
{
    // Written out instead of using track_single because the golden trackers must be picked after
    // the ordinary choice.
    if (cornerFamily.index == kNone)
        return next_of(cornerFamily.index, &cornerFamily.gang, 1);
    vision1_select_best_sub_sampling_corner(e, &cornerFamily.gang);
    select_corner_frame(e, &cornerFamily.gang, false);
    return done(cornerFamily.index);
}

Vision1Gang *vision1_select_next_corner_gang_for_replacing(Vision1TrackerEngine *)
{
    return next_of(cornerFamily.index, &cornerFamily.gang, 1);
}

// Hybrid family.

int32_t vision1_init_hybrid_gang(Vision1TrackerEngine *e)
{
    hybrid.index = kNone;
    hybrid.count = 2;
    create_block(e, &hybrid.gangs[kHybridBlock]);
    create_corner(e, &hybrid.gangs[kHybridCorner]);
    return 1;
}

int32_t vision1_release_hybrid_gang(Vision1TrackerEngine *e)
{
    vision1_release_corner_tracker_gang(e, &hybrid.gangs[kHybridCorner]);
    vision1_release_block_tracker_gang(e, &hybrid.gangs[kHybridBlock]);
    return 1;
}

Vision1Gang *vision1_select_next_hybrid_gang_for_resetting(Vision1TrackerEngine *)
{
    return next_of(hybrid.index, hybrid.gangs, hybrid.count);
}

Vision1Gang *vision1_select_next_hybrid_gang_for_tracking(Vision1TrackerEngine *e)
{
    switch (hybrid.index) {
    case kNone:
        hybrid.index = kHybridCorner;
        return &hybrid.gangs[kHybridCorner];
    case kHybridCorner: {
        const int32_t chosen =
            vision1_select_hybrid_best_sub_sampling_corner(e, &hybrid.gangs[kHybridCorner]);
        // Read from the engine and not from the return value, which only tells whether the corner
        // choice succeeded.
        hybrid.cornerChosen = e->selectedCount;
        // The block gang is a fallback, and it is usable only if the previous replacing pass asked
        // for its trackers to be placed.
        if (chosen != 1 && block_tracking_ready == 1) {
            hybrid.index = kHybridBlock;
            return &hybrid.gangs[kHybridBlock];
        }
        return done(hybrid.index);
    }
    default:
        vision1_select_hybrid_best_sub_sampling_block(e, &hybrid.gangs[kHybridBlock]);
        return done(hybrid.index);
    }
}

Vision1Gang *vision1_select_next_hybrid_gang_for_replacing(Vision1TrackerEngine *)
{
    switch (hybrid.index) {
    case kNone:
        // Cleared at the start of each replacing pass and set again below only when blocks are
        // placed, so the flag describes the latest pass. With 1 corner chosen, blocks are placed
        // now and can be tracked in the next frame.
        block_tracking_ready = 0;
        hybrid.index = kHybridCorner;
        return &hybrid.gangs[kHybridCorner];
    case kHybridCorner:
        if (hybrid.cornerChosen < 2) {
            block_tracking_ready = 1;
            hybrid.index = kHybridBlock;
            return &hybrid.gangs[kHybridBlock];
        }
        return done(hybrid.index);
    default:
        return done(hybrid.index);
    }
}

// Hybridco family.

Vision1HybridcoState *vision1_hybridco_state(void)
{
    // Hands out the live state and not a copy, so a change made through this pointer affects the
    // next selection.
    return &hybridco;
}

int32_t vision1_init_hybridco_gang(Vision1TrackerEngine *e)
{
    hybridco.index = kNone;
    create_optical(e, &hc_optical());
    create_corner(e, &hc_corner());
    // The family starts on optical flow, and the initial hold keeps it there before corners are
    // considered.
    hybridco.opticalWanted = 1;
    hybridco.activeGang = VISION1_HYBRIDCO_OPTICAL;
    hybridco.holdFrames = kInitialHold;
    hybridco.filteredMotion[0] = hybridco.filteredMotion[1] = 0.0f;
    translation_method = kMethodOptical;
    return 1;
}

int32_t vision1_release_hybridco_gang(Vision1TrackerEngine *e)
{
    vision1_release_optical_tracker_gang(e, &hc_optical());
    vision1_release_corner_tracker_gang(e, &hc_corner());
    return 1;
}

Vision1Gang *vision1_select_next_hybridco_gang_for_resetting(Vision1TrackerEngine *)
{
    // While optical flow is wanted the corner gang is left out of the reset; otherwise both gangs
    // are visited in index order.
    if (hybridco.opticalWanted == 1) {
        if (hybridco.index == kNone) {
            hybridco.index = VISION1_HYBRIDCO_OPTICAL;
            return &hc_optical();
        }
        return done(hybridco.index);
    }
    return next_of(hybridco.index, hybridco.gangs, 2);
}

Vision1Gang *vision1_select_next_hybridco_gang_for_tracking(Vision1TrackerEngine *e)
{
    if (hybridco.index == kNone) {
        if (hybridco.holdFrames > 0)
            hybridco.holdFrames--;
        // The wish from the previous pass takes effect here and then stays fixed for the frame.
        // The flag doubles as an index into gangs, which works only while the corner constant is 0
        // and the optical one is 1.
        hybridco.activeGang = hybridco.opticalWanted;
        hybridco.index = hybridco.activeGang;
        if (hybridco.activeGang == VISION1_HYBRIDCO_OPTICAL)
            translation_method = kMethodOptical;
        else
            translation_method = vision1_corner_state(&hc_corner())->goldenTrackerCount >= 1
                                     ? kMethodGolden
                                     : kMethodIRLSf;
        return &hybridco.gangs[hybridco.activeGang];
    }
    if (hybridco.activeGang == VISION1_HYBRIDCO_CORNER)
        schedule_corner(e);
    else
        schedule_optical(e);
    return done(hybridco.index);
}

Vision1Gang *vision1_select_next_hybridco_gang_for_replacing(Vision1TrackerEngine *e)
{
    switch (hybridco.index) {
    case kNone:
        // Placed in the first step so that it runs once per replacing pass. By then the frame's
        // result and screen translation are known.
        filter_motion(e);
        if (hybridco.activeGang == VISION1_HYBRIDCO_OPTICAL || hybridco.opticalWanted == 1) {
            // Corners were tracked in this frame but are no longer wanted. They are switched off
            // so that stale positions are not picked up when the family returns to corners.
            if (hybridco.activeGang == VISION1_HYBRIDCO_CORNER)
                vision1_deactivate_trackers(&hc_corner());
            hybridco.index = VISION1_HYBRIDCO_OPTICAL;
            return &hc_optical();
        }
        hybridco.index = VISION1_HYBRIDCO_CORNER;
        return &hc_corner();
    case VISION1_HYBRIDCO_CORNER:
        // When corners stay in use the optical gang is served as well, as the second step, so both
        // gangs get their replacement.
        hybridco.index = VISION1_HYBRIDCO_OPTICAL;
        return &hc_optical();
    default:
        return done(hybridco.index);
    }
}

// Optical family.

int32_t vision1_init_optical_gang(Vision1TrackerEngine *e)
{
    return init_single(opticalFamily, e, create_optical);
}

int32_t vision1_release_optical_gang(Vision1TrackerEngine *e)
{
    return vision1_release_optical_tracker_gang(e, &opticalFamily.gang);
}

Vision1Gang *vision1_select_next_optical_gang_for_resetting(Vision1TrackerEngine *)
{
    return next_of(opticalFamily.index, &opticalFamily.gang, 1);
}

Vision1Gang *vision1_select_next_optical_gang_for_tracking(Vision1TrackerEngine *e)
{
    return track_single(opticalFamily, e, vision1_select_best_sub_sampling_optical);
}

Vision1Gang *vision1_select_next_optical_gang_for_replacing(Vision1TrackerEngine *)
{
    return next_of(opticalFamily.index, &opticalFamily.gang, 1);
}
