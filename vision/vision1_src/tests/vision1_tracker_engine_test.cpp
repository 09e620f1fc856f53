/*
 * Drives the tracker engine one frame at a time and checks what it leaves in the result, the
 * history arrays and the reset counter. In the fixture tests a fake gang family takes the place of
 * real tracking, so a test decides how many trackers are chosen and over how many frames. The
 * fake's fields and translation_method are globals that outlive a test, so tests set the ones they
 * depend on or compare with a saved count. The last test runs the default family on a flat grey
 * picture instead.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vision1_src/vision1_reduced_pictures.h"
#include "vision1_src/vision1_tracker_engine.h"

namespace
{

// A one-gang family whose update chooses `chosen` trackers over `span` frames.
struct FakeFamily {
    static inline int32_t chosen = 0, span = 0, tracked = 0, resetUpdates = 0, replaced = 0;
    // -1 means that no pass is under way. The tracking, resetting and replacing selectors share
    // this index, so a pass must be run until it returns null before another one starts.
    static inline int32_t index = -1;
    static inline Vision1TrackerHead head{};
    static inline Vision1Gang gang{};

    // Updates and chooses in one step: the count and the span left on the engine are what the
    // translation step works from. selected[0] is filled even for a count of 0, which then says
    // that no tracker was chosen.
    static int32_t update(Vision1TrackerEngine *e, Vision1Gang *)
    {
        e->selectedCount = chosen;
        e->subSampling = span;
        e->selected[0] = &head;
        tracked++;
        return 1;
    }
    static int32_t replace(Vision1TrackerEngine *, Vision1Gang *) { return ++replaced; }
    static int32_t init(Vision1TrackerEngine *)
    {
        gang = Vision1Gang{nullptr, nullptr, update, replace, nullptr, nullptr};
        return 7;
    }
    static Vision1Gang *once(Vision1TrackerEngine *)
    {
        // The first call moves -1 to 0 and hands out the gang; the second reaches 1, restores -1
        // and ends the pass.
        if (++index == 0)
            return &gang;
        index = -1;
        return nullptr;
    }
    static Vision1Gang *resetting(Vision1TrackerEngine *e)
    {
        Vision1Gang *g = once(e);
        resetUpdates += g != nullptr;
        return g;
    }
    static void install(Vision1TrackerEngine *e)
    {
        e->initGangs = init;
        e->releaseGangs = nullptr;
        e->selectGangForResetting = resetting;
        e->selectGangForTracking = once;
        e->selectGangForReplacing = once;
    }
};

struct EngineCycle : testing::Test {
    Vision1TrackerEngine engine{};
    Vision1Result result{};
    AttitudeEntry attitude{{0.1f, 0.2f, 0.3f}, {0.01f, 0.02f, 0.03f}, 1000, 40};

    void SetUp() override
    {
        engine.focal = 300.0f;
        engine.configCenter = {160, 120};
        FakeFamily::install(&engine);
        // Configuration passes on the return value of the family's init, so the 7 shows that the
        // fake init really ran.
        ASSERT_EQ(vision1_tracker_engine_config(&engine), 7);
        // Set after configuration because a family's init may pick the method itself, as the
        // hybridco family does.
        translation_method = 6;
    }
    void frame()
    {
        vision1_tracker_engine_compute(&engine, &result, &attitude);
        // Frames are 33 ms apart, so the third one is stamped 40 + 66.
        attitude.timestampMs += 33;
    }
};

TEST_F(EngineCycle, ConfigurationSetsFocalCentreAndResetCount)
{
    EXPECT_EQ(used_focal, 300.0f);
    EXPECT_EQ(engine.center.x, 160);
    EXPECT_EQ(engine.center.y, 120);
    EXPECT_EQ(engine.resetFrames, -1);
}

TEST_F(EngineCycle, KeptTranslationIsDividedPerFrameAndConvertedToScreen)
{
    for (int32_t method : {6, 7}) {
        SCOPED_TRACE(method);
        translation_method = method;
        FakeFamily::chosen = 1;
        FakeFamily::span = 2;
        result = {};
        result.translation[0] = 10.0f;
        result.translation[1] = 20.0f;
        frame();
        EXPECT_EQ(result.valid, 1);
        EXPECT_EQ(result.subSampling, 2);
        EXPECT_FLOAT_EQ(result.translation[0], 5.0f);
        EXPECT_FLOAT_EQ(result.translation[1], 10.0f);
        EXPECT_FLOAT_EQ(result.translationCopy[1], 10.0f);
        // The 2000 is the height of 1000 mm times the span of 2 frames. With the undivided 20 this
        // gives 3 pixels, the same as the per-frame 10 over 1000 mm. Screen x comes from
        // translation[1] and screen y from translation[0].
        EXPECT_FLOAT_EQ(engine.screenTranslation.x, 20.0f * 300.0f / 2000.0f);
        EXPECT_FLOAT_EQ(engine.screenTranslation.y, 10.0f * 300.0f / 2000.0f);
    }
}

TEST_F(EngineCycle, UnknownMethodInvalidatesAndNoTrackerGivesZero)
{
    FakeFamily::chosen = 1;
    FakeFamily::span = 1;
    translation_method = 9;
    result.translation[0] = 4.0f;
    frame();
    EXPECT_EQ(result.valid, 0);
    EXPECT_EQ(result.translation[0], 0.0f);
    EXPECT_EQ(engine.screenTranslation.x, 0.0f);
    translation_method = 6;
    FakeFamily::chosen = 0;
    // Stale values are put in on purpose, so that the zeros below can only come from the engine
    // clearing them.
    result.translation[0] = 4.0f;
    result.valid = 1;
    frame();
    EXPECT_EQ(result.valid, 0);
    EXPECT_EQ(result.translation[0], 0.0f);
}

TEST_F(EngineCycle, ZeroHeightGivesZeroScreenTranslation)
{
    FakeFamily::chosen = 1;
    FakeFamily::span = 1;
    attitude.heightMm = 0;
    result.translation[1] = 20.0f;
    frame();
    EXPECT_EQ(result.valid, 1);
    EXPECT_EQ(engine.screenTranslation.x, 0.0f);
    EXPECT_EQ(engine.screenTranslation.y, 0.0f);
}

TEST_F(EngineCycle, HistoriesShiftAndKeepTheGoldenElementZero)
{
    FakeFamily::chosen = 0;
    for (int i = 0; i < 3; i++) {
        attitude.heightMm = 1000 + i;
        frame();
    }
    // Once a frame is done its values sit in element 1 and older ones have moved up by one:
    // heights 1000, 1001 and 1002 end with 1002 in element 1 and 1000 in element 3.
    EXPECT_EQ(engine.heightMm[1], 1002);
    EXPECT_EQ(engine.heightMm[3], 1000);
    EXPECT_EQ(engine.timestampMs[1], 40 + 66);
    EXPECT_FLOAT_EQ(engine.yawIncrement[2], 0.03f);
    for (auto *h : {engine.pitch, engine.roll, engine.yaw, engine.pitchIncrement})
        EXPECT_EQ(h[5], 0.0f);
    EXPECT_EQ(engine.heightMm[5], 0);
    EXPECT_EQ(engine.timestampMs[5], 0);
}

TEST_F(EngineCycle, ResetModeRefreshesOnlyElementOneThenTracksAgain)
{
    frame(); // history element 1 now holds the first frame
    engine.resetFrames = 2;
    FakeFamily::chosen = 1;
    FakeFamily::span = 1;
    // The counters are static and run on across tests, so only differences from these values mean
    // anything.
    const int32_t tracked = FakeFamily::tracked, replaced = FakeFamily::replaced;
    attitude.heightMm = 1500;
    result.valid = 1;
    result.translation[0] = 3.0f;
    frame();
    EXPECT_EQ(engine.resetFrames, 1);
    EXPECT_EQ(result.valid, 0);
    EXPECT_EQ(result.translation[0], 0.0f);
    EXPECT_EQ(engine.heightMm[0], 1500);
    EXPECT_EQ(engine.heightMm[1], 1500);
    // A shift would have carried the first frame's 1000 from element 1 to here.
    EXPECT_EQ(engine.heightMm[2], 0); // no shift
    EXPECT_EQ(FakeFamily::replaced, replaced);
    EXPECT_EQ(FakeFamily::tracked, tracked + 1); // update through the resetting iterator
    frame();
    EXPECT_EQ(engine.resetFrames, 0);
    EXPECT_EQ(result.valid, 0);
    // The counter is now 0, so this frame tracks and replaces again and its result counts as
    // valid.
    frame();
    EXPECT_EQ(result.valid, 1);
    EXPECT_EQ(FakeFamily::replaced, replaced + 1);
    EXPECT_EQ(engine.heightMm[1], 1500);
}

// The default family on a real picture: runs in a temporary directory (the corner gang
// writes its trace there).
TEST(HybridcoEngine, FlatFirstFrameChoosesNoTracker)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/vision1-engine-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    ASSERT_EQ(chdir(name), 0);
    std::vector<uint8_t> pixels(176 * 144, 90);
    Vision1TrackerEngine engine{};
    engine.picture =
        Vision1Picture{1, 176, 144, 0, pixels.data(), nullptr, nullptr, 0, 0, 176, 88, 88};
    engine.focal = 200.0f;
    engine.configCenter = {88, 72};
    vision1_init_reduced_pictures(&engine);
    vision1_tracker_engine_init(&engine);
    ASSERT_EQ(vision1_tracker_engine_config(&engine), 1);
    EXPECT_EQ(translation_method, 5);
    Vision1Result result{};
    result.translation[0] = 1.0f;
    const AttitudeEntry attitude{{0, 0, 0}, {0, 0, 0}, 1000, 33};
    vision1_reduce_pictures(&engine);
    for (int32_t b = 0; b < 9; b++)
        vision1_tracker_engine_prepare_tracking(&engine, b);
    vision1_tracker_engine_compute(&engine, &result, &attitude);
    vision1_switch_pointers(&engine);
    EXPECT_EQ(result.valid, 0);
    for (float t : result.translation)
        EXPECT_EQ(t, 0.0f);
    EXPECT_EQ(engine.screenTranslation.x, 0.0f);
    EXPECT_EQ(engine.screenTranslation.y, 0.0f);
    vision1_tracker_engine_release(&engine);
    vision1_free_reduced_pictures(&engine);
    // rmdir removes only an empty directory, so the trace file has to go first; its relative name
    // works because the test is still inside that directory.
    unlink("trackers_pos");
    rmdir(name);
}

} // namespace
