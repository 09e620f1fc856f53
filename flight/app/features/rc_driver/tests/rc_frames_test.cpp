// The frame handling on a driver context with real mappers, without the kwip link.
#include "rc_driver_frames.h"

#include "eventually.h"
#include "mapper.h"
#include "pcmd_timestamp.h"
#include "rc_driver.h"
#include "rc_fixture.h"
#include "settings.h"

namespace
{

using testing_rc::Posted;

// A horizontal stick's value is its raw byte less 128, so 192 reads as 64.
constexpr uint8_t CENTRE = 128;

// Runs frames through a real quad mapper. A test calls mappings() first, then feeds turns through
// frame(), which drains the mailbox, so each result holds what was posted since the last drain.
class RcFrames : public testing_rc::RcFixture
{
  protected:
    void SetUp() override
    {
        RcFixture::SetUp();
        // board() is called here and not in a constructor, so a derived fixture's override takes
        // effect before its mappers are made.
        hardware(board());
    }
    virtual const char *board() const { return "zephyxvkm4board"; }
    void TearDown() override
    {
        // The mapper was created with &rc_, so it goes while the behaviour and the lock still
        // exist.
        mapper_destroy(rc_.quad_mapper);
        RcFixture::TearDown();
    }
    void mappings(const std::string &text)
    {
        mapping_file("quadMod-mapping", text);
        ASSERT_EQ(mapper_create(&rc_.quad_mapper, &rc_, "quadMod-mapping"), 0);
        rc_driver_build_expo_tables();
    }
    // One turn: a frame (level, byte 1, byte 2, sticks) and what it posted.
    std::vector<Posted> frame(uint8_t buttons1, uint8_t right_lr = CENTRE,
                              uint8_t right_ud = CENTRE, uint8_t left_lr = CENTRE,
                              uint8_t left_ud = CENTRE, uint8_t buttons2 = 0)
    {
        // buttons2 is the last parameter but the third byte, so the arguments are reordered here;
        // the level is fixed at 100.
        const uint8_t f[DRONE_PADLO_TX_FRAME_SIZE] = {100,      buttons1, buttons2, right_lr,
                                                      right_ud, left_lr,  left_ud};
        rc_driver_on_frame(&rc_, f);
        return posted();
    }
    static std::vector<int> ids(const std::vector<Posted> &p)
    {
        // Works on messages already taken out, unlike the fixture's ids(), which it hides and
        // which empties the mailbox.
        std::vector<int> out;
        for (const Posted &m : p)
            out.push_back(m.id);
        return out;
    }
};

// Axis action i on axis i, with no button held.
constexpr const char *AXES =
    "mapping = { buttons = ( { action = 1; buttons = 0x10; }, { action = 9; buttons = 0x08; } );"
    " axes = ( { action = 0; axis = 0; buttons = 0; }, { action = 1; axis = 1; buttons = 0; },"
    " { action = 2; axis = 2; buttons = 0; }, { action = 3; axis = 3; buttons = 0; } ); };";

// Each row gives an input and its result on curves 0, 1 and 2. The input 300 checks that values
// past 127 are held at 127.
TEST(RcExpo, CurvesMatchTheirTable)
{
    rc_driver_build_expo_tables();
    struct Row {
        int x, c0, c1, c2;
    } rows[] = {{1, 0, 0, 0},         {10, 2, 3, 3},        {32, 9, 13, 14},
                {64, 27, 34, 37},     {96, 62, 70, 72},     {120, 108, 111, 112},
                {126, 124, 124, 124}, {127, 127, 127, 127}, {300, 127, 127, 127}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.x);
        EXPECT_EQ(RC_Driver_Expo(r.x, 0), r.c0);
        EXPECT_EQ(RC_Driver_Expo(r.x, 1), r.c1);
        EXPECT_EQ(RC_Driver_Expo(r.x, 2), r.c2);
        if (r.x <= 127) {
            EXPECT_EQ(RC_Driver_Expo(-r.x, 2), -r.c2) << "odd";
        }
    }
}

TEST_F(RcFrames, SticksAreCentredWithADeadZoneThenCurvedPerAxis)
{
    mappings(AXES);
    // Raw 0 counts as 1: full left on the horizontal axes, full up on the vertical ones.
    auto p = frame(0, 0, 0, 0, 0);
    ASSERT_EQ(ids(p), std::vector<int>{15}) << "one piloting message for four changed axes";
    EXPECT_EQ(rc_.pcmd.yaw, -1.0f);
    EXPECT_EQ(rc_.pcmd.gaz, 1.0f);
    EXPECT_EQ(rc_.pcmd.roll, -1.0f);
    EXPECT_EQ(rc_.pcmd.pitch, -1.0f);

    struct Case {
        uint8_t raw;
        int value;
    } cases[] = {{123, 0}, {133, 0}, {134, 6}, {122, -6}, {192, 64}};
    // Both sticks move sideways by the same byte: the right one drives yaw on curve 1, the left
    // one roll on curve 0. Raw 133 is 5 off centre and gives 0, 134 gives 6, so the dead zone does
    // not shift the values beyond it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        frame(0, c.raw, CENTRE, c.raw, CENTRE);
        EXPECT_EQ(rc_.pcmd.yaw, static_cast<float>(RC_Driver_Expo(c.value, 1) / 127.0));
        EXPECT_EQ(rc_.pcmd.roll, static_cast<float>(RC_Driver_Expo(c.value, 0) / 127.0));
    }
    // Roll still holds the last case, raw 192. The loop compares against RC_Driver_Expo itself;
    // this literal and the 37 below come from the table's row for 64.
    EXPECT_EQ(rc_.pcmd.roll, static_cast<float>(27 / 127.0)) << "64 on axis 0 gives 27";
    frame(0, CENTRE, CENTRE, CENTRE, 64); // left stick up by 64: axis 1, curve 2
    EXPECT_EQ(rc_.pcmd.pitch, static_cast<float>(-37 / 127.0));
}

TEST_F(RcFrames, IdenticalFramesPostOnePilotingMessageButRefreshTheWatchdogEachTime)
{
    mappings(AXES);
    frame(0, 200);
    // With the time zeroed, a value above 0 afterwards can only come from the next frame.
    PCMD_Timestamp().store(0);
    EXPECT_TRUE(frame(0, 200).empty());
    const int64_t first = PCMD_Timestamp().load();
    EXPECT_GT(first, 0);
    PCMD_Timestamp().store(0);
    EXPECT_TRUE(frame(0, 200).empty());
    EXPECT_GT(PCMD_Timestamp().load(), 0);
}

TEST_F(RcFrames, AVirtualButtonHasHysteresis)
{
    // Axis 2 is free, so its right-hand virtual button can be mapped alone (a photo).
    mappings("mapping = { buttons = ( { action = 1; buttons = 0x10000; } ); axes = (); };");
    // Values are offsets from centre: 102 is sent as raw 230. A press needs more than 101, and
    // after the first photo the value drops to 76 before a second 102 posts again.
    struct Step {
        int value;
        bool photo;
    } steps[] = {{80, false}, {100, false}, {80, false}, {101, false}, {102, true},
                 {77, false}, {100, false}, {76, false}, {101, false}, {102, true}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.value);
        auto p = frame(0, static_cast<uint8_t>(CENTRE + s.value));
        bool photo = false;
        for (const Posted &m : p)
            photo = photo || m.id == 49;
        EXPECT_EQ(photo, s.photo);
    }
}

TEST_F(RcFrames, AButtonHeldAtTheFirstConnectionWaitsForItsRelease)
{
    mappings(AXES);
    rc_driver_on_connected(&rc_, true);
    // Connecting posts messages of its own; they are drained so the next frame() returns only what
    // the buttons caused.
    posted();
    const uint8_t A = 0x10, B = 0x08;
    EXPECT_TRUE(ids(frame(A | B)).empty()) << "held while connecting";
    EXPECT_TRUE(ids(frame(B)).empty());
    EXPECT_EQ(ids(frame(A | B)), std::vector<int>{49}) << "A released once: it counts";
    frame(B);
    // A reconnection keeps the masks: B, held since the first connection, still waits.
    rc_driver_on_connected(&rc_, false);
    posted();
    EXPECT_TRUE(ids(frame(B)).empty());
    // This frame is B's first release, which frees its action for the next press, id 22.
    frame(0);
    EXPECT_EQ(ids(frame(B)), std::vector<int>{22});
}

TEST_F(RcFrames, ConnectionsPostTheNetworkNoticeBeforeTheCommands)
{
    mappings(AXES);
    SETTINGS_platform_t platform{};
    SETTINGS_context_t settings{};
    settings.platform = &platform;
    project.settings = &settings;
    rc_driver_on_connected(&rc_, true);
    auto p = posted();
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0].id, 141);
    EXPECT_EQ(p[0].i32(), 0);
    EXPECT_EQ(p[1].sender, BEHAVIOUR_SENDER_NETWORK);
    EXPECT_EQ(p[1].id, 4);
    EXPECT_EQ(ids({p.begin() + 2, p.end()}), (std::vector<int>{54, 135, 11}));
    EXPECT_EQ(RC_Driver_Remote_Connected(&rc_), 1);

    // The accessory is 4 and the first flag false this time: 141 is not posted, and the network
    // notice leads.
    platform.accessory = 4;
    rc_driver_on_connected(&rc_, false);
    EXPECT_EQ(ids(posted()), (std::vector<int>{4, 54, 135, 11}));

    // With a non-zero roll beforehand, the zeros in the message below must come from the
    // disconnection.
    rc_.pcmd.roll = 0.5f;
    rc_driver_on_disconnected(&rc_);
    p = posted();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].id, 15);
    EXPECT_EQ(p[0].data, std::vector<uint8_t>(24, 0)) << "neutral piloting";
    EXPECT_EQ(ids({p.begin() + 1, p.end()}), (std::vector<int>{135, 11, 3}));
    EXPECT_EQ(p[3].sender, BEHAVIOUR_SENDER_NETWORK);
    EXPECT_EQ(RC_Driver_Remote_Connected(&rc_), 0);
    project.settings = nullptr;
}

} // namespace

namespace
{

// On the convertible model the flight mode picks the mapper; a change re-sends every axis to
// the new one and forgets the buttons held on the old one.
class ConvertibleFrames : public RcFrames
{
    const char *board() const override { return "soarelboard"; }
};

TEST_F(ConvertibleFrames, AFlightModeChangeSwitchesMapperAndResendsTheAxes)
{
    // A is action 9 in this file and action 1 in AXES, so the id posted would tell which mapper
    // handled the button.
    mapping_file("planeMod-mapping",
                 "mapping = { buttons = ( { action = 9; buttons = 0x10; } ); axes = ("
                 " { action = 2; axis = 2; buttons = 0; } ); };");
    ASSERT_EQ(mapper_create(&rc_.plane_mapper, &rc_, "planeMod-mapping"), 0);
    mappings(AXES);
    behaviour_->drone.flight_mode = 0;
    frame(0x10); // A held on the quad mapper: a photo
    EXPECT_EQ(rc_.quad_mapper->button_states[BUTTON_A], BUTTON_USED);
    posted();
    behaviour_->drone.flight_mode = 1;
    // A stays held across the change. The plane mapper has an action for it, yet only the piloting
    // message is posted: a held button does not count as a new press.
    auto p = frame(0x10, 200);
    EXPECT_EQ(rc_.quad_mapper->button_states[BUTTON_A], BUTTON_RELEASED);
    EXPECT_EQ(ids(p), std::vector<int>{15}) << "all four axes, then one piloting message";
    EXPECT_EQ(rc_.pcmd.yaw, static_cast<float>(RC_Driver_Expo(72, 1) / 127.0));
    // Unchanged in the same mode: nothing more.
    EXPECT_TRUE(frame(0x10, 200).empty());
    // The fixture's TearDown destroys only the quad mapper.
    mapper_destroy(rc_.plane_mapper);
}

} // namespace
