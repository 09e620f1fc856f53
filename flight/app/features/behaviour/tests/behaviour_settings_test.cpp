/*
 * Sends settings messages and follows each value to the places it ends up: the stored setting, the
 * engine's configuration, system properties and the report to the phone. Where a request is
 * clamped or refused, the tests expect the phone to be told the value that is really in force.
 * Some handlers post a further message instead of acting at once, which is read with drain().
 * Tables of cases share one fixture, so calls and engine records are cleared between rows while
 * the settings carry over.
 */
#include "behaviour_fixture.h"

#include <cmath>

namespace
{

using namespace behaviour_testing;

class SettingsMessages : public HandlerFixture
{
  protected:
    void setting(int32_t id) { turn(BEHAVIOUR_SENDER_SETTINGS, id); }
    template <typename T> void setting(int32_t id, T value)
    {
        turn_value(BEHAVIOUR_SENDER_SETTINGS, id, value);
    }
    float stored_horizontal_speed()
    {
        // Outside the 0 to 100 range the setting can hold, so a read that writes nothing cannot
        // pass for a stored speed.
        float value = -1.0f;
        SETTINGS_Platform_ReadMaxHorizontalSpeed(settings_, &value);
        return value;
    }
};

TEST_F(SettingsMessages, TheHorizontalSpeedIsClampedAndBecomesTheThrottleTrim)
{
    struct Case {
        float requested;
        float kept;
        const char *trim; // null: the engine is not told
    };
    // The trim is speed / 50 - 1: 100 gives 1, 0 gives -1 and 75 gives 0.5. The last two rows
    // depend on the 75 before them, since a value that is not finite leaves the stored speed
    // alone.
    const Case cases[] = {
        {150.0f, 100.0f, "NIMBRAL_set_user_config_throttle_trim(1)"},
        {-5.0f, 0.0f, "NIMBRAL_set_user_config_throttle_trim(-1)"},
        {75.0f, 75.0f, "NIMBRAL_set_user_config_throttle_trim(0.5)"},
        {NAN, 75.0f, nullptr},
        {INFINITY, 75.0f, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        fake_engine::reset();
        links.calls.clear();
        setting(MSG_SET_MAX_HORIZONTAL_SPEED, c.requested);
        EXPECT_EQ(stored_horizontal_speed(), c.kept);
        char report[96];
        snprintf(report, sizeof report,
                 "COMMANDS_Flitter_SendSpeedSettingsStateMaxHorizontalSpeedChanged(%g)",
                 static_cast<double>(c.kept));
        // The phone gets an answer even when the request was dropped, carrying the speed still in
        // force.
        EXPECT_EQ(links.calls, std::vector<std::string>{report});
        EXPECT_EQ(engine(), c.trim != nullptr ? std::vector<std::string>{c.trim}
                                              : std::vector<std::string>{});
    }
}

TEST_F(SettingsMessages, TheCutOutStaysOnWithoutHullOrWheels)
{
    // With neither hull nor wheels the cut-out may not be switched off. The phone is answered with
    // 1, still on, and the engine is not called.
    settings_->platform->accessory_fitted = 0;
    setting<uint8_t>(MSG_SET_CUTOUT, 0);
    EXPECT_TRUE(
        logged("BEHAVIOUR_SETTINGS_PLATFORM", "Cannot disable cutout if no Hull or Wheels"));
    EXPECT_EQ(links.calls,
              std::vector<std::string>{"COMMANDS_Flitter_SendSettingsStateCutOutModeChanged(1)"});
    EXPECT_TRUE(engine().empty());

    // The identical request now passes, so the fitted accessory alone makes the difference.
    settings_->platform->accessory_fitted = 1;
    setting<uint8_t>(MSG_SET_CUTOUT, 0);
    EXPECT_EQ(engine(), std::vector<std::string>{"NIMBRAL_set_user_config_cut_out(0)"});
    EXPECT_EQ(links.calls.back(), "COMMANDS_Flitter_SendSettingsStateCutOutModeChanged(0)");
    EXPECT_EQ(settings_->platform->cutout_mode, 0);
}

TEST_F(SettingsMessages, TheAccessoryChangesOnlyOnTheGroundOrFromNone)
{
    struct Case {
        int controller_state;
        uint32_t current;
        bool allowed;
    };
    // Controller states 1, 2, 12, 13 and 30 let accessory 1 be replaced. In state 3 the change
    // passes only when the current accessory is 0, meaning none, and state 5 with accessory 2 is
    // refused.
    const Case cases[] = {{1, 1, true},  {2, 1, true}, {12, 1, true}, {13, 1, true},
                          {30, 1, true}, {3, 0, true}, {3, 1, false}, {5, 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.controller_state);
        fake_engine::reset();
        fake_engine::set_controller_state(c.controller_state);
        links.calls.clear();
        drain();
        // Written straight into the settings, so that the row's starting accessory does not depend
        // on the rule under test.
        settings_->platform->accessory = c.current;
        setting<uint8_t>(MSG_SET_ACCESSORY, 3);
        std::vector<Posted> posted = drain();
        if (!c.allowed) {
            EXPECT_TRUE(
                logged("BEHAVIOUR_SETTINGS_PLATFORM", "Cannot change accessory during flying"));
            // A refusal repeats the current accessory with 2 as the last argument; an accepted
            // change sends the new one with 0.
            EXPECT_EQ(links.calls, std::vector<std::string>{
                                       "COMMANDS_Common_AccessorySendAccessoryConfig(" +
                                       std::to_string(SETTINGS_Platform_AccessoryToConfigState(
                                           static_cast<uint8_t>(c.current))) +
                                       ",2)"});
            EXPECT_EQ(settings_->platform->accessory, c.current);
            EXPECT_TRUE(posted.empty());
            continue;
        }
        EXPECT_EQ(settings_->platform->accessory, 3u);
        // This flag also decides whether the cut-out may be switched off, so a change of accessory
        // calls for the cut-out to be applied anew.
        EXPECT_EQ(settings_->platform->accessory_fitted, 1);
        EXPECT_EQ(engine(), std::vector<std::string>{"NIMBRAL_set_hull_protection(1)"});
        ASSERT_EQ(posted.size(), 1u); // the cut-out again
        EXPECT_EQ(posted[0].id, MSG_SET_CUTOUT);
        EXPECT_EQ(links.calls,
                  (std::vector<std::string>{
                      "COMMANDS_Common_AccessorySendAccessoryConfig(" +
                          std::to_string(SETTINGS_Platform_AccessoryToConfigState(3)) + ",0)",
                      "NAVDATA_Post_Dev_Accessory(4)"}));
    }
}

TEST_F(SettingsMessages, TheFriendlyNameFallsBackToTheBoardsThenToTheDefault)
{
    struct Case {
        const char *serial; // null: unset
        const char *board_name;
        const char *expected;
    };
    // Declared ahead of the table, which keeps a pointer into it.
    const std::string long_name(91, 'a');
    // The default ends in the last six characters of the serial number, 908765, or in XXXXXX when
    // the serial is too short, as with ten characters. From the board's name the space and "!" are
    // dropped: "Kite One!" becomes "KiteOne", and "!!!" leaves nothing, so the default applies.
    const Case cases[] = {
        {"PI040416AA7C908765", "", "Tamber_908765"},
        {"PI04041690", "", "Tamber_XXXXXX"},
        {"PI040416AA7C908765", "Kite One!", "KiteOne"},
        {"PI040416AA7C908765", "!!!", "Tamber_908765"},
        {"PI040416AA7C908765", long_name.c_str(), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.board_name);
        links.calls.clear();
        sys_prop_set("ro.serialnumber", c.serial);
        sys_prop_set("ro.vexim.btfriendlyname", c.board_name);
        // An empty name is what asks for the fallback.
        turn_text(BEHAVIOUR_SENDER_SETTINGS, MSG_SET_PRODUCT_NAME, "");
        char stored[SETTINGS_PRODUCT_NAME_SIZE] = "";
        SETTINGS_Common_ReadProductName(settings_, stored, sizeof stored);
        // A null entry stands for the cut name: 91 letters are shortened to 32.
        std::string expected = c.expected != nullptr ? c.expected : std::string(32, 'a');
        EXPECT_EQ(std::string(stored), expected);
        EXPECT_EQ(property("bt.friendlyname"), expected);
        EXPECT_EQ(property("btconfig.ready"), "1");
        EXPECT_EQ(links.calls,
                  std::vector<std::string>{"network_BLE_send_friendlyName(" + expected + ")"});
    }
    links.calls.clear();
    // A name that is not empty is used as given, although the board's name is still set from the
    // last row.
    turn_text(BEHAVIOUR_SENDER_SETTINGS, MSG_SET_PRODUCT_NAME, "Given");
    EXPECT_EQ(property("bt.friendlyname"), "Given");
}

TEST_F(SettingsMessages, ReportsAndAnswers)
{
    setting(MSG_INIT_OK);
    std::vector<Posted> posted = drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].sender, BEHAVIOUR_SENDER_SELF);
    EXPECT_EQ(posted[0].id, BEHAVIOUR_SELF_INIT_OK);
    // The payload is the int32_t 5 in little-endian byte order.
    EXPECT_EQ(posted[0].payload, (std::vector<uint8_t>{5, 0, 0, 0}));

    setting<float>(MSG_MAX_ROTATION_SPEED, 90.0f);
    setting(MSG_SETTINGS_LIST_END);
    turn_text(BEHAVIOUR_SENDER_SETTINGS, MSG_SET_COUNTRY_CODE, "FR");
    // The address goes only into a property, so it adds nothing to the list of calls below.
    turn_text(BEHAVIOUR_SENDER_SETTINGS, 114, "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(links.calls,
              (std::vector<std::string>{
                  "COMMANDS_Flitter_SendSpeedSettingsStateMaxRotationSpeedChanged(90,180)",
                  "COMMANDS_Common_SettingsSendAllSettingsChanged()",
                  "COMMANDS_Common_SettingsSendCountry(FR)"}));
    EXPECT_EQ(property("persist.rc.btaddr"), "aa:bb:cc:dd:ee:ff");
}

} // namespace
