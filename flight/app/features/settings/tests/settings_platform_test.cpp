/*
 * Checks the piloting limits of the settings on three products: writes are clamped, stored and
 * logged, while sending all and resetting post messages in a fixed order. Every parameterised case
 * starts from settings created on a fresh board, with the creation messages and log already
 * discarded, so what it reads afterwards comes from its own calls. Results are seen in three
 * places: the value handed back through the pointer, the configuration, and the messages drained
 * from the mailbox. Expectations branch on soarel, whose tilt limit, plane mode speed and message
 * lists differ.
 */
#include "settings_fixture.h"

namespace
{

using namespace settings_testing;

class PilotingSettings : public ::testing::TestWithParam<Product>, protected SettingsFixture
{
  protected:
    void SetUp() override
    {
        set_up(GetParam());
        int error = -1;
        settings_ = SETTINGS_New(behaviour_, &error);
        ASSERT_NE(settings_, nullptr);
        ASSERT_EQ(error, 0);
        // Creation posts messages and writes log lines of its own; without these two steps they
        // would mix with those of the case.
        drain();
        testing_drivers::clear_log();
    }
    void TearDown() override { tear_down(); }
    bool soarel() const { return GetParam().hardware_id == 7; }

    // Reads the configuration directly, past the settings' own read functions, so a test sees what
    // was really stored: "max_tilt" is looked up as "Flitter.max_tilt".
    float stored(const char *key)
    {
        int error = 0;
        return json_config_get_float(settings_->config, (std::string("Flitter.") + key).c_str(),
                                     &error);
    }
};

// One write and its outcome. `write` takes a pointer because it corrects the caller's value in
// place.
struct Clamp {
    const char *name;
    void (*write)(SETTINGS_context_t *, float *);
    const char *key;
    float requested;
    float expected;
    const char *message; // null: none
};

TEST_P(PilotingSettings, WritesBringValuesIntoRange)
{
    // A request of 40 tells the products apart: it is inside soarel's range and stays 40 without a
    // message, while elsewhere it is cut to 25 and logged.
    float tilt_max = soarel() ? 45.0f : 25.0f;
    const Clamp cases[] = {
        {"altitude above", SETTINGS_Platform_WriteMaxAltitude, "max_altitude", 30, 25,
         "Max altitude cannot be set to 30.000000. Max value is 25.000000."},
        {"altitude below", SETTINGS_Platform_WriteMaxAltitude, "max_altitude", 1, 2,
         "Max altitude cannot be set to 1.000000. Min value is 2.000000."},
        {"altitude inside", SETTINGS_Platform_WriteMaxAltitude, "max_altitude", 10, 10, nullptr},
        {"tilt 40", SETTINGS_Platform_WriteMaxTilt, "max_tilt", 40, soarel() ? 40.0f : tilt_max,
         soarel() ? nullptr : "Max tilt cannot be set to 40.000000. Max value is 25.000000."},
        {"tilt below", SETTINGS_Platform_WriteMaxTilt, "max_tilt", 3, 5,
         "Max tilt cannot be set to 3.000000. Min value is 5.000000."},
        {"horizontal below", SETTINGS_Platform_WriteMaxHorizontalSpeed, "max_horizontal_speed", -5,
         0, "Max Horizontal speed cannot be set to -5.000000. Min value is 0.000000."},
        {"horizontal above", SETTINGS_Platform_WriteMaxHorizontalSpeed, "max_horizontal_speed", 150,
         100, "Max Horizontal speed cannot be set to 150.000000. Max value is 100.000000."},
        {"vertical above", SETTINGS_Platform_WriteMaxVerticalSpeed, "max_vertical_speed", 3, 2,
         "Max vertical speed cannot be set to 3.000000. Max value is 2.000000."},
        {"rotation below", SETTINGS_Platform_WriteMaxRotationSpeed, "max_rotation_speed", 10, 50,
         "Max rotation speed cannot be set to 10.000000. Min value is 50.000000."},
    };
    for (const Clamp &c : cases) {
        SCOPED_TRACE(c.name);
        testing_drivers::clear_log();
        float value = c.requested;
        c.write(settings_, &value);
        // The corrected value must reach both the caller and the configuration; checking one would
        // miss a write that stores the raw request.
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(stored(c.key), c.expected);
        // An accepted value must leave no line under the tag at all, which is why the log is
        // cleared at the start of every round.
        if (c.message != nullptr)
            EXPECT_TRUE(logged("SETTINGS", c.message));
        else
            EXPECT_TRUE(testing_drivers::logged("SETTINGS").empty());
    }
}

// On soarel a request of 400 is cut to 360 and stored. Elsewhere the write leaves both the
// caller's 400 and the stored value alone and logs why, and applying the setting posts nothing.
TEST_P(PilotingSettings, ThePlaneModeSpeedExistsOnlyOnTheConvertible)
{
    float before = stored("max_plane_mode_rotation_speed");
    float value = 400;
    SETTINGS_Platform_WriteMaxPlaneModeRotationSpeed(settings_, &value);
    if (soarel()) {
        EXPECT_EQ(value, 360.0f);
        EXPECT_EQ(stored("max_plane_mode_rotation_speed"), 360.0f);
    } else {
        EXPECT_EQ(value, 400.0f);
        EXPECT_EQ(stored("max_plane_mode_rotation_speed"), before);
        EXPECT_TRUE(testing_drivers::logged_containing(
            "SETTINGS", "max plane rotation speed parameter Applicable only for soarel"));
        SETTINGS_Platform_ApplyMaxPlaneModeRotationSpeed(settings_);
        EXPECT_TRUE(drain().empty());
    }
}

TEST_P(PilotingSettings, SendAllPostsTheListThenTheSettingsThenTheMapping)
{
    SETTINGS_Platform_SendAll(settings_);
    std::vector<Posted> posted = drain();
    size_t entries = settings_->platform->accessory_count;
    // The accessory entries come first and their number depends on the platform, so it is read
    // from the context. At least one more message must follow, or the split below would leave
    // nothing to compare.
    ASSERT_GT(posted.size(), entries);
    for (size_t i = 0; i < entries; i++)
        EXPECT_EQ(posted[i].id, MSG_ACCESSORY_LIST_ENTRY);
    std::vector<int32_t> all = ids(posted);
    std::vector<int32_t> rest(all.begin() + static_cast<long>(entries), all.end());
    // Message ids in posting order after the accessory list. The products differ in the ninth: 14
    // on soarel, 16 elsewhere.
    std::vector<int32_t> expected{93, 8, 12, 20, 21, 22, 49, 30, soarel() ? 14 : 16, 150};
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(posted.back().sender, BEHAVIOUR_SENDER_COMMANDS);
    // Second message after the list, id 8 in the sequence above.
    EXPECT_EQ(posted[entries + 1].as_float(), 25.0f);
}

TEST_P(PilotingSettings, ResetPostsTheAccessoryFirstAndDoneLast)
{
    // Moves the altitude off its default, so that finding 25 again afterwards proves the reset
    // restored it.
    float altitude = 10;
    SETTINGS_Platform_WriteMaxAltitude(settings_, &altitude);
    SETTINGS_Platform_Reset(settings_);
    EXPECT_EQ(settings_->settings_modified, 0);
    EXPECT_EQ(stored("max_altitude"), 25.0f);
    std::vector<Posted> posted = drain();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.front().id, MSG_SET_ACCESSORY);
    EXPECT_EQ(posted.front().payload, std::vector<uint8_t>{0});
    EXPECT_EQ(posted.back().id, MSG_RESET_DONE);
    // Soarel posts 61 where the others post 77 and then 63, giving seven messages against eight.
    // The literal ids also pin the values behind the named constants checked above.
    std::vector<int32_t> expected{93, 56, 60, 67, 68};
    if (soarel())
        expected.push_back(61);
    else
        expected.insert(expected.end(), {77, 63});
    expected.push_back(3);
    EXPECT_EQ(ids(posted), expected);
}

// The product name becomes the last part of the test name, so it must be unique in the list and
// made of characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Products, PilotingSettings, ::testing::Values(brick, mirel3, soarel),
                         [](const auto &info) { return std::string(info.param.name); });

// Both conversions are plain functions of the id and need no board. Ids without a mapping give 0,
// which in the engine table is also the proper result for id 3, and the state values skip 3. Ids
// are printed as int because a uint8_t would be streamed as a character.
TEST(PilotingSettingsTables, AccessoryConversions)
{
    const std::pair<uint8_t, uint32_t> engine[] = {{2, 1}, {3, 0}, {4, 2}, {5, 3},
                                                   {6, 4}, {7, 5}, {0, 0}, {9, 0}};
    for (auto [id, input] : engine)
        EXPECT_EQ(SETTINGS_Platform_AccessoryToEngineInput(id), input) << int(id);
    const std::pair<uint8_t, uint32_t> state[] = {{1, 1}, {2, 2}, {3, 4}, {4, 5}, {0, 0}, {7, 0}};
    for (auto [id, value] : state)
        EXPECT_EQ(SETTINGS_Platform_AccessoryToConfigState(id), value) << int(id);
}

} // namespace
