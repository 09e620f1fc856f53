/*
 * Checks which commands an action number turns into. A case first sets what the action chooses by
 * (hardware, drone state, a property or the settings), runs the action and compares what was
 * posted. Button actions are judged by their posts, axis actions by the values they leave in
 * rc_.pcmd, since they post nothing themselves.
 */
#include "actions.h"

#include <cmath>

#include "rc_fixture.h"
#include "settings.h"

namespace
{

using testing_rc::Posted;

class Actions : public testing_rc::RcFixture
{
  protected:
    // One turn: the action, then what it posted as (id, first word).
    std::vector<std::pair<int, int32_t>> button(int action)
    {
        actions_button(action, &rc_);
        std::vector<std::pair<int, int32_t>> out;
        // posted() hands over only what came since its last call, so a turn never sees the posts
        // of the one before.
        for (const Posted &p : posted())
            out.push_back({p.id, p.i32()});
        return out;
    }
    void drone(int32_t flying, int32_t mode, int32_t gear)
    {
        behaviour_->drone.flying_state = flying;
        behaviour_->drone.flight_mode = mode;
        behaviour_->drone.gear_box_state = gear;
    }
};

using Posts = std::vector<std::pair<int, int32_t>>;

TEST_F(Actions, TakeOffOrLandFollowsTheFlyingState)
{
    hardware("zephyxvkm4board");
    // Flying states 0 and 4 both lead to post 7, state 2 to post 12.
    drone(0, 0, 0);
    EXPECT_EQ(button(0), (Posts{{7, 0}}));
    drone(4, 0, 0);
    EXPECT_EQ(button(0), (Posts{{7, 0}}));
    drone(2, 0, 0);
    EXPECT_EQ(button(0), (Posts{{12, 0}}));
}

TEST_F(Actions, OnTheConvertibleTakeOffOrLandInPlaneModeOnlyReturnsToQuad)
{
    hardware("soarelboard");
    // Mode 1 on this hardware gives only the mode change 29 to 0, with neither 7 nor 12 beside it.
    drone(3, 1, 0);
    EXPECT_EQ(button(0), (Posts{{29, 0}}));
}

TEST_F(Actions, TheGearboxStepsThroughQuadAndThePlaneGears)
{
    // Post 30 carries a gear and 29 a mode. From mode 0, actions 13 and 14 set gear 0 first and
    // then enter mode 1 or 2. In mode 1, 13 goes up and stops at gear 2, while 14 at gear 0 goes
    // back to mode 0; in mode 2 it is 14 that goes up. Action 19 enters mode 1 from mode 0 and
    // otherwise returns to 0.
    struct Case {
        int32_t mode, gear;
        int action;
        Posts posts;
    } cases[] = {
        {0, 0, 13, {{30, 0}, {29, 1}}}, {0, 0, 14, {{30, 0}, {29, 2}}}, {1, 0, 13, {{30, 1}}},
        {1, 0, 14, {{29, 0}}},          {1, 2, 13, {{30, 2}}},          {2, 0, 14, {{30, 1}}},
        {0, 0, 19, {{30, 0}, {29, 1}}}, {1, 1, 19, {{29, 0}}},          {2, 2, 19, {{29, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " gear " + std::to_string(c.gear) +
                     " action " + std::to_string(c.action));
        drone(2, c.mode, c.gear);
        EXPECT_EQ(button(c.action), c.posts);
    }
}

TEST_F(Actions, SimpleButtonActionsPostTheirCommands)
{
    // An empty list means that nothing may be posted; 25 is a number the mapper refuses in a
    // mapping.
    struct Case {
        int action;
        Posts posts;
    } cases[] = {
        {1, {{49, 0}}},    {2, {{21, 3}}}, {3, {{21, 2}}},    {4, {{21, 0}}},    {5, {{21, 1}}},
        {6, {}},           {7, {}},        {15, {{133, 14}}}, {16, {{133, 15}}}, {17, {{133, 16}}},
        {18, {{133, 13}}}, {20, {}},       {25, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(button(c.action), c.posts);
    }
    EXPECT_TRUE(qlog_record_logged("Action Unknown"));
}

TEST_F(Actions, HeadingTurnsPostTheirAngleInRadians)
{
    actions_button(10, &rc_);
    actions_button(11, &rc_);
    // button() would read the payload as an integer, so the posts are taken directly here and read
    // as floats.
    auto p = posted();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].id, 22);
    EXPECT_EQ(p[0].f32(), -1.5707964f);
    // The comparison is exact, so the expected value is also multiplied in double and narrowed
    // once.
    EXPECT_EQ(p[1].f32(), static_cast<float>(180 * 0.01745329238474369));
}

TEST_F(Actions, AutoTakeOffTogglesTheProperty)
{
    EXPECT_EQ(button(8), (Posts{{8, 1}}));
    ASSERT_EQ(sys_prop_set("tamber.autotakeoff", "1"), 0);
    EXPECT_EQ(button(8), (Posts{{8, 0}}));
}

TEST_F(Actions, AxisActionsFillThePilotingRecord)
{
    // Stick values are divided by 127, so 127 gives 1.0 and -64 about -0.504. Pitch alone changes
    // sign: 127 gives -1.0.
    actions_axis(2, 127, &rc_);
    EXPECT_EQ(rc_.pcmd.yaw, 1.0f);
    EXPECT_EQ(rc_.pcmd.flag, 0u) << "yaw alone leaves the flag clear";
    actions_axis(1, 127, &rc_);
    EXPECT_EQ(rc_.pcmd.pitch, -1.0f);
    EXPECT_EQ(rc_.pcmd.flag, 1u);
    actions_axis(0, -64, &rc_);
    EXPECT_EQ(rc_.pcmd.roll, static_cast<float>(-64.0 / 127));
    actions_axis(3, 10, &rc_);
    EXPECT_EQ(rc_.pcmd.gaz, static_cast<float>(10.0 / 127));
    EXPECT_TRUE(posted().empty()) << "the driver posts the record";

    actions_send_pcmd(1, 0.5f, -0.25f, 0.0f, 1.0f, &rc_);
    auto p = posted();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].id, 15);
    // The flag is at offset 0 and the floats follow from offset 4 in argument order, which puts
    // the fourth at 16.
    ASSERT_EQ(p[0].data.size(), 24u);
    EXPECT_EQ(p[0].i32(), 1);
    EXPECT_EQ(p[0].f32(4), 0.5f);
    EXPECT_EQ(p[0].f32(8), -0.25f);
    EXPECT_EQ(p[0].f32(16), 1.0f);
}

// The light actions act only on hardware 5 whose product code is 11.
TEST_F(Actions, LightActionsCycleOnTheLightVariant)
{
    hardware("mirelnexavkm4board", "light");
    SETTINGS_context_t settings{};
    project.settings = &settings;
    // The product code is still 0 here, so the right hardware alone is not enough.
    EXPECT_TRUE(button(22).empty());
    settings.product_code = 11;
    EXPECT_EQ(button(22), (Posts{{133, 1}}));
    EXPECT_EQ(button(22), (Posts{{135, 0}}));
    // The word is 100 in each of the two low bytes: 100 + 25600 = 25700.
    EXPECT_EQ(button(21), (Posts{{136, 100 | (100 << 8)}}));
    EXPECT_EQ(button(24), (Posts{{133, 1}})) << "the cycle goes on from state 1";
    EXPECT_EQ(button(24), (Posts{{133, 2}}));
    EXPECT_EQ(button(24), (Posts{{135, 0}}));
    EXPECT_EQ(button(24), (Posts{{136, 100 | (100 << 8)}}));
    // The settings live on this function's stack while project outlasts the case, so the pointer
    // must not stay behind.
    project.settings = nullptr;
}

} // namespace
