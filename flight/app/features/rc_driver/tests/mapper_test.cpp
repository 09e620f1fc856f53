/*
 * Follows the mapper from configuration text to the actions that run. create() writes a file,
 * builds the mapper from it and empties the records; press(), release() and mapper_axis_changed()
 * then play the remote. Posts and rc_.pcmd show which action ran, while items(), the log and the
 * saved file show what a change of mapping did. Reading the posts also empties them, so a check
 * sees only the steps since the last one, and the order of the calls matters.
 */
#include "mapper.h"

#include <libconfig.h>

#include <fstream>
#include <sstream>

#include "rc_fixture.h"

namespace
{

using testing_rc::Item;
using testing_rc::items;

// One bit for each button: A is 0x10, B is 0x08 and L1 is 0x20 in the mapping texts below, so 0x18
// is A and B together.
constexpr uint32_t A = 1u << BUTTON_A, B = 1u << BUTTON_B, L1 = 1u << BUTTON_L1;
constexpr uint32_t RIGHT_R = 1u << VIRTUAL_RIGHT_R;

// Button actions whose messages tell them apart: 1 photo (49), 9 turn (22), 2 and 4 flips (21).
class Mapper : public testing_rc::RcFixture
{
  protected:
    void create(const std::string &text)
    {
        mapping_file("quadMod-mapping", text);
        ASSERT_EQ(mapper_create(&mapper_, &rc_, "quadMod-mapping"), 0);
        // Drops what the creation itself posted and reported, so that a case starts from empty
        // records.
        posted();
        items().clear();
    }
    void TearDown() override
    {
        // The mapper was given a pointer to rc_, so it goes while the fixture is still set up.
        mapper_destroy(mapper_);
        RcFixture::TearDown();
    }
    void press(int b) { mapper_button_pressed(mapper_, b); }
    void release(int b) { mapper_button_released(mapper_, b); }
    mapper_context *mapper_ = nullptr;
};

TEST_F(Mapper, APrefixFiresOnReleaseAndTheLongerCombinationOnItsPress)
{
    create("mapping = { buttons = ( { action = 1; buttons = 0x10; },"
           " { action = 9; buttons = 0x18; } ); axes = (); };");
    // 0x10 completes action 1 but is also the beginning of 0x18, so the mapper has to wait.
    press(BUTTON_A);
    EXPECT_TRUE(ids().empty()) << "two candidates";
    // Now the mask is 0x18 and only action 9 fits, so it fires without waiting for a release.
    press(BUTTON_B);
    EXPECT_EQ(ids(), std::vector<int>{22});
    // A is still held when B goes, yet its own action must not follow: the combination has used it
    // up.
    release(BUTTON_B);
    release(BUTTON_A);
    EXPECT_TRUE(ids().empty());

    // Pressed and released alone, A can no longer grow into 0x18, and action 1 fires at last.
    press(BUTTON_A);
    release(BUTTON_A);
    EXPECT_EQ(ids(), std::vector<int>{49});

    press(BUTTON_2); // in no mapping: dropped
    release(BUTTON_2);
    EXPECT_TRUE(ids().empty());
}

TEST_F(Mapper, TwoActionsOnOneCombinationFireOnReleaseTheHigherFirst)
{
    create("mapping = { buttons = ( { action = 2; buttons = 0x10; },"
           " { action = 4; buttons = 0x10; } ); axes = (); };");
    press(BUTTON_A);
    EXPECT_TRUE(posted().empty());
    release(BUTTON_A);
    // Both flips post id 21, so ids() could not tell them apart; the first word does.
    auto p = posted();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].i32(), 0) << "action 4 flips forward";
    EXPECT_EQ(p[1].i32(), 3) << "action 2 flips left";
}

TEST_F(Mapper, AnAxisMappingWithAHeldButtonTakesTheStickAndConsumesTheButton)
{
    // Two mappings share axis 2: without a button it drives yaw, with L1 (0x20) held it drives
    // gaz.
    create("mapping = { buttons = (); axes = ( { action = 2; axis = 2; buttons = 0x0; },"
           " { action = 3; axis = 2; buttons = 0x20; } ); };");
    mapper_axis_changed(mapper_, AXIS_RIGHT_LR, 127);
    EXPECT_FLOAT_EQ(rc_.pcmd.yaw, 1.0f);
    EXPECT_FLOAT_EQ(rc_.pcmd.gaz, 0.0f);
    press(BUTTON_L1);
    mapper_axis_changed(mapper_, AXIS_RIGHT_LR, -127);
    EXPECT_FLOAT_EQ(rc_.pcmd.gaz, -1.0f);
    // Yaw keeps its last value: the mapping that lost the stick is not sent a zero.
    EXPECT_FLOAT_EQ(rc_.pcmd.yaw, 1.0f);
    EXPECT_EQ(mapper_->button_states[BUTTON_L1], BUTTON_USED);
    release(BUTTON_L1);
    EXPECT_TRUE(posted().empty());
}

TEST_F(Mapper, ADeletedSlotStillMakesAPressAmbiguous)
{
    create("mapping = { buttons = ( { action = 1; buttons = 0x10; },"
           " { action = 9; buttons = 0x18; } ); axes = (); };");
    // A mask of 0 deletes the mapping of action 1. The report carries the old mask, not the 0.
    EXPECT_EQ(mapper_set_button_mapping(mapper_, MAPPER_MODE_QUAD, 1, 0), 0);
    EXPECT_EQ(items(), (std::vector<Item>{{false, 1, 1, -1, A, MAPPER_ITEM_REMOVED}}));
    // A alone is only part of the remaining 0x18, so nothing fires until B completes it.
    press(BUTTON_A);
    EXPECT_TRUE(ids().empty());
    press(BUTTON_B);
    EXPECT_EQ(ids(), std::vector<int>{22});
}

TEST_F(Mapper, PhoneRequestsAreValidatedAndReported)
{
    create("mapping = { buttons = (); axes = ( { action = 0; axis = 0; buttons = 0x0; },"
           " { action = 1; axis = 1; buttons = 0x0; }, { action = 2; axis = 2; buttons = 0x0; } ); "
           "};");
    // Numbers out of range return -22 and report nothing. The refusals further down return 0
    // instead, and there the log line is what tells them from a success.
    for (int action : {-1, 25})
        EXPECT_EQ(mapper_set_button_mapping(mapper_, 1, action, A), -22);
    EXPECT_EQ(mapper_set_axis_mapping(mapper_, 1, 4, 0, 0), -22);
    EXPECT_TRUE(items().empty());

    // Axis 3 is free: a mapping of its virtual button alone is accepted.
    const uint32_t right_up = 1u << VIRTUAL_RIGHT_U;
    EXPECT_EQ(mapper_set_button_mapping(mapper_, 1, 5, right_up), 0);
    // Both buttons of one pair can never be held together.
    const uint32_t left_ud = (1u << VIRTUAL_LEFT_U) | (1u << VIRTUAL_LEFT_D);
    EXPECT_EQ(mapper_set_button_mapping(mapper_, 1, 6, left_ud), 0);
    EXPECT_TRUE(qlog_record_logged("Try to map 2 impossible virtual button"));
    // An axis mapping on axis 1 holding its own virtual button is refused.
    EXPECT_EQ(mapper_set_axis_mapping(mapper_, 1, 3, 1, 1u << VIRTUAL_LEFT_U), 0);
    EXPECT_TRUE(qlog_record_logged("Try to map an axis which is defined as virtual button"));
    // Mapping the last free axis removes the pure virtual mapping of it.
    items().clear();
    EXPECT_EQ(mapper_set_axis_mapping(mapper_, 1, 3, 3, 0), 0);
    // The comparison covers the order too: the removal is reported before the mapping that caused
    // it.
    EXPECT_EQ(items(), (std::vector<Item>{{false, 1, 5, -1, right_up, MAPPER_ITEM_REMOVED},
                                          {true, 1, 3, 3, 0, MAPPER_ITEM_ADDED}}));
    // The table is indexed by action, so slot 5 is the mapping accepted above.
    EXPECT_EQ(mapper_->buttons[5].kind, MAPPING_NONE);
    // Now every axis is mapped.
    EXPECT_EQ(mapper_set_button_mapping(mapper_, 1, 7, RIGHT_R), 0);
    EXPECT_TRUE(qlog_record_logged("Try to map a pure virtual button whereas all axis are mapped"));
    // The same axis and buttons under another action: the older one gives way.
    items().clear();
    // The arguments are mode 2, action 0, axis 2 and no button. Action 2 holds that same axis and
    // mask, so it is reported as the conflict before action 0 is added. The reports carry the mode
    // of the request.
    EXPECT_EQ(mapper_set_axis_mapping(mapper_, 2, 0, 2, 0), 0);
    EXPECT_EQ(items(), (std::vector<Item>{{true, 2, 2, 2, 0, MAPPER_ITEM_CONFLICT},
                                          {true, 2, 0, 2, 0, MAPPER_ITEM_ADDED}}));
    EXPECT_EQ(mapper_set_button_mapping(mapper_, 3, 1, A), -22) << "no such mapper";
}

TEST_F(Mapper, LoadRefusalsNameTheirCause)
{
    create("mapping = { buttons = (); axes = (); };");
    // Each text has one fault. "bad mapping element 0" stands for two of them: an entry without
    // its buttons, and a bare number where a group belongs.
    struct Case {
        const char *text;
        const char *line;
    } cases[] = {
        {"mapping = { buttons = (); axes = ( { action = 4; axis = 0; buttons = 0; } ); };",
         "bad axis action 4"},
        {"mapping = { buttons = ( { action = 25; buttons = 0x10; } ); axes = (); };",
         "bad button action 25"},
        {"mapping = { buttons = ( { action = 1; buttons = 0x10; } ); };",
         "no axis mappings node found"},
        {"mapping = { buttons = ( { action = 1; } ); axes = (); };", "bad mapping element 0"},
        {"mapping = { buttons = ( 3 ); axes = (); };", "bad mapping element 0"},
        {"mapping = { buttons = ( { action = 1; buttons = 0x10; }, { action = 1; buttons = 0x8; } "
         ");"
         " axes = (); };",
         "button action 1 already bound"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Two cases expect the same line, so without this the second could pass on the first one's
        // log.
        qlog_record_clear();
        mapping_file("quadMod-mapping", c.text);
        // The code is the same for all of them, so only the log names the cause.
        EXPECT_EQ(mapper_load(mapper_, "quadMod-mapping"), -74);
        EXPECT_TRUE(qlog_record_logged(c.line));
    }
    // The same mapper must still take a valid file after the refusals.
    mapping_file("quadMod-mapping", "mapping = { buttons = (); axes = (); };");
    EXPECT_EQ(mapper_load(mapper_, "quadMod-mapping"), 0);
}

TEST_F(Mapper, ChangesAreSavedAndReadBackInHexadecimal)
{
    create("mapping = { buttons = (); axes = (); };");
    ASSERT_EQ(mapper_set_button_mapping(mapper_, 1, 1, A | B), 0);
    ASSERT_EQ(mapper_set_axis_mapping(mapper_, 1, 2, 2, L1), 0);
    // No save is asked for: the two changes alone must have written the user file.
    const std::string text = tree_.read("/var/lib/config/quadMod-mapping.cfg");
    EXPECT_NE(text.find("0x18"), std::string::npos) << text;
    config_t config;
    config_init(&config);
    // The text is parsed again, so that the checks depend on the values and not on the layout.
    ASSERT_EQ(config_read_string(&config, text.c_str()), CONFIG_TRUE);
    int action = 0, buttons = 0, axis = 0;
    const config_setting_t *b = config_lookup(&config, "mapping.buttons.[0]");
    ASSERT_NE(b, nullptr);
    config_setting_lookup_int(b, "action", &action);
    config_setting_lookup_int(b, "buttons", &buttons);
    EXPECT_EQ(action, 1);
    EXPECT_EQ(buttons, static_cast<int>(A | B));
    const config_setting_t *x = config_lookup(&config, "mapping.axes.[0]");
    ASSERT_NE(x, nullptr);
    config_setting_lookup_int(x, "action", &action);
    config_setting_lookup_int(x, "axis", &axis);
    config_setting_lookup_int(x, "buttons", &buttons);
    EXPECT_EQ(action, 2);
    EXPECT_EQ(axis, 2);
    EXPECT_EQ(buttons, static_cast<int>(L1));
    config_destroy(&config);

    // The reset reads the saved file back and reports it.
    items().clear();
    mapper_reset(mapper_, 1);
    // Button mappings are reported before axis mappings, both as added although they were there
    // before the reset.
    EXPECT_EQ(items(), (std::vector<Item>{{false, 1, 1, -1, A | B, MAPPER_ITEM_ADDED},
                                          {true, 1, 2, 2, L1, MAPPER_ITEM_ADDED}}));
}

// A damaged user file must not keep the program from starting: the mapper starts empty.
TEST_F(Mapper, AnUnreadableFileGivesAnEmptyMapper)
{
    // The text ends inside an open list, so it cannot be parsed.
    mapping_file("quadMod-mapping", "mapping = { buttons = (");
    ASSERT_EQ(mapper_create(&mapper_, &rc_, "quadMod-mapping"), 0);
    // The log gives the error as a positive 74, while the creation itself still returns 0.
    EXPECT_TRUE(testing_rc::logged_containing("cannot load configuration err=74"));
    for (const mapping_entry &e : mapper_->buttons)
        EXPECT_EQ(e.kind, MAPPING_NONE);
    press(BUTTON_A);
    release(BUTTON_A);
    EXPECT_TRUE(posted().empty());
    // The phone's next mapping writes a valid file.
    ASSERT_EQ(mapper_set_button_mapping(mapper_, 1, 1, A), 0);
    // A second mapper proves that the file on disk is valid, not just the first one's memory.
    mapper_context *again = nullptr;
    ASSERT_EQ(mapper_create(&again, &rc_, "quadMod-mapping"), 0);
    EXPECT_EQ(again->buttons[1].kind, MAPPING_BUTTON);
    mapper_destroy(again);
}

} // namespace

namespace
{

// The simulated board's default files load whole.
TEST_F(Mapper, TheShippedDefaultsLoad)
{
    for (const char *module : {"quadMod-mapping", "planeMod-mapping"}) {
        SCOPED_TRACE(module);
        tree_.mkdir("/etc/config");
        tree_.mkdir("/var/lib");
        const std::string name = std::string("/etc/config/") + module + ".cfg";
        // The shipped file is copied into the case's own tree, so the user copy made by the load
        // stays out of the simulated board.
        std::ifstream shipped(std::string(SIM_BOARD_TREE) + name);
        std::ostringstream text;
        text << shipped.rdbuf();
        tree_.write(name, text.str());
        // A mapper of its own for each module; mapper_ is not used in this case.
        mapper_context *m = nullptr;
        ASSERT_EQ(mapper_create(&m, &rc_, module), 0);
        EXPECT_TRUE(qlog_record_logged("End of mappings"));
        EXPECT_EQ(m->buttons[0].kind, MAPPING_BUTTON);
        EXPECT_EQ(m->buttons[1].kind, MAPPING_BUTTON);
        // A default must map every axis, whereas only button actions 0 and 1 are asked for.
        for (const mapping_entry &e : m->axes)
            EXPECT_EQ(e.kind, MAPPING_AXIS);
        mapper_destroy(m);
        // Otherwise the first module's "End of mappings" would also satisfy the check for the
        // second.
        qlog_record_clear();
    }
}

} // namespace
