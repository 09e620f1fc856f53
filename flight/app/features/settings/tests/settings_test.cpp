/*
 * Checks how the settings come to life: serial number, hardware revision and version, product
 * name, user file and product identity. The fixtures prepare the board but do not create the
 * settings, so a test can first write the files it is about and then call `SETTINGS_New`. The
 * outcome is read from the context, the drained messages, the log and the user file saved back to
 * the board. Helpers that need little state are called on a zeroed context or none at all. Looping
 * tests clear or rewrite what the previous round left.
 */
#include "settings_fixture.h"

#include "ozl/ozl_board.h"
#include "qlog/qlog.h"

#include <json/json.h>

namespace
{

using namespace settings_testing;

class SettingsCreation : public ::testing::Test, protected SettingsFixture
{
  protected:
    void SetUp() override { set_up(brick); }
    void TearDown() override { tear_down(); }
};

// Eighteen characters split into two halves of nine: "ABCDEFGHI123456789" gives "ABCDEFGHI" and
// "123456789". A file that is too short, like the twelve-byte one, is not used in part: both
// halves become nine zeros, as when the file is missing.
TEST_F(SettingsCreation, SerialNumberHalves)
{
    struct Case {
        const char *name;
        const char *file; // null: missing
        const char *high;
        const char *low;
        const char *message;
    } cases[] = {
        {"letters then digits", "ABCDEFGHI123456789\n", "ABCDEFGHI", "123456789",
         "High serial number found : ABCDEFGHI"},
        {"twelve bytes", "ABCDEFGHI123", "000000000", "000000000",
         "Unable to read serial number. Setting default."},
        {"missing", nullptr, "000000000", "000000000", "No serial number found. Setting default."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing_drivers::clear_log();
        // The "missing" case follows one that wrote a file, which would otherwise still be there
        // to read.
        unlink(board().path(SETTINGS_SERIAL_FILE).c_str());
        if (c.file != nullptr)
            board().write(SETTINGS_SERIAL_FILE, c.file);
        SETTINGS_context_t context{};
        SETTINGS_Common_ReadSerialNumber(&context);
        EXPECT_STREQ(context.serial_high, c.high);
        EXPECT_STREQ(context.serial_low, c.low);
        EXPECT_TRUE(logged("SETTINGS_COMMON", c.message));
    }
}

TEST_F(SettingsCreation, HardwareRevisionAndVersion)
{
    SETTINGS_context_t context{};
    int32_t revision = 0;
    board().write(SETTINGS_HWREV_FILE, "12\n");
    EXPECT_EQ(SETTINGS_ReadHardwareRevision(&context, &revision), 0);
    EXPECT_EQ(revision, 12);
    // An empty file holds no number, so the read must fail rather than report revision 0.
    board().write(SETTINGS_HWREV_FILE, "");
    EXPECT_EQ(SETTINGS_ReadHardwareRevision(&context, &revision), -1);
    EXPECT_TRUE(logged("SETTINGS", "Unable to read in product ID file"));

    // The version follows the last hexadecimal digit of the revision, printed as two decimal
    // digits: 0026 ends in 6 and gives HW_06, 000d ends in d and gives HW_13. Without a Revision
    // line the call still succeeds, with HW_00.
    const std::pair<const char *, const char *> versions[] = {{"Revision\t: 0026\n", "HW_06"},
                                                              {"Revision\t: 000d\n", "HW_13"},
                                                              {"Hardware : x\n", "HW_00"}};
    for (auto [cpuinfo, text] : versions) {
        SCOPED_TRACE(text);
        board().write("/proc/cpuinfo", cpuinfo);
        char version[16];
        int32_t number = -1;
        EXPECT_EQ(SETTINGS_GetHardwareVersion(&context, version, &number), 0);
        EXPECT_STREQ(version, text);
    }
}

// A leading hyphen becomes an underscore, while one further on is kept. Spaces and punctuation
// such as "!" are dropped, so "-my drone!" ends as "_mydrone". The last case is cut to 32
// characters, 26 letters plus 6 digits. A name with nothing left is an error.
TEST_F(SettingsCreation, ProductNamesAreFiltered)
{
    struct Case {
        const char *in;
        const char *out;
        int result;
    } cases[] = {
        {"-my drone!", "_mydrone", 0},
        {"!?. ,", "", -1},
        {"Drone_2-b", "Drone_2-b", 0},
        {"abcdefghijklmnopqrstuvwxyz012345XXXXXXXX", "abcdefghijklmnopqrstuvwxyz012345", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // The check edits the name in place, so the literal is copied into a writable buffer,
        // large enough for the longest case of 40 characters.
        char name[64];
        snprintf(name, sizeof name, "%s", c.in);
        EXPECT_EQ(SETTINGS_Common_CheckProductName(name), c.result);
        EXPECT_STREQ(name, c.out);
    }
    EXPECT_EQ(SETTINGS_Common_CheckProductName(nullptr), -1);
}

// The context must reflect what the fixture put on the board: revision 3 from the revision file
// and the brick variant from the properties. The user file was removed during set-up, so its
// presence at the end shows that creation saved it.
TEST_F(SettingsCreation, CreationPostsTheNameAndTheSettingsThenInitOk)
{
    board().write(SETTINGS_SERIAL_FILE, "ABCDEFGHI123456789");
    // Starts at a failure value, so that the 0 checked below must have been written by the call.
    int error = -1;
    settings_ = SETTINGS_New(behaviour_, &error);
    ASSERT_NE(settings_, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(settings_->hardware_revision, 3);
    EXPECT_STREQ(settings_->software_version, "0.0.0");
    EXPECT_STREQ(settings_->running_mode, "default");
    EXPECT_STREQ(settings_->product_variant, "brick");
    EXPECT_EQ(settings_->product_id, 12u);
    EXPECT_EQ(settings_->settings_modified, 1);
    std::vector<Posted> posted = drain();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.front().id, MSG_SET_PRODUCT_NAME);
    EXPECT_EQ(posted.back().id, MSG_INIT_OK);
    EXPECT_TRUE(board().exists(SETTINGS_USER_FILE));
}

TEST_F(SettingsCreation, AutoCountrySetsTheStartUpFlagOnlyWhenSwitchedOn)
{
    settings_ = SETTINGS_New(behaviour_, nullptr);
    ASSERT_NE(settings_, nullptr);
    // Stored value, written value, expected start-up flag. Only the change from 0 to 1 raises the
    // flag; writing 1 over 1 or switching off leaves it at 0.
    const int cases[][3] = {{0, 1, 1}, {1, 1, 0}, {1, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << " -> " << c[1]);
        json_config_set_int(settings_->config, c[0], "network.auto_country");
        // The first round leaves the flag at 1, so it is put back before the others expect 0.
        json_config_set_int(settings_->config, 0, "network.auto_country_at_startup");
        SETTINGS_Common_WriteAutoCountry(settings_, c[1]);
        int error = 0;
        EXPECT_EQ(json_config_get_int(settings_->config, "network.auto_country_at_startup", &error),
                  c[2]);
        // Neither 0 nor 1, so a read that leaves the output untouched fails the comparison.
        uint8_t value = 9;
        SETTINGS_Common_ReadAutoCountry(settings_, &value);
        EXPECT_EQ(value, c[1]);
    }
}

// Text longer than the reader's buffer comes back cut and still terminated: a name fills all but
// the last byte, and a four-byte buffer receives "FRA" from "FRANCE-AND-MORE".
TEST_F(SettingsCreation, ALongStoredNameIsCutToTheBuffer)
{
    settings_ = SETTINGS_New(behaviour_, nullptr);
    ASSERT_NE(settings_, nullptr);
    SETTINGS_Common_WriteProductName(settings_, std::string(200, 'x').c_str());
    char name[SETTINGS_PRODUCT_NAME_SIZE];
    SETTINGS_Common_ReadProductName(settings_, name, sizeof name);
    EXPECT_EQ(std::string(name), std::string(SETTINGS_PRODUCT_NAME_SIZE - 1, 'x'));
    SETTINGS_Common_WriteCountryCode(settings_, "FRANCE-AND-MORE");
    char code[4];
    SETTINGS_Common_ReadCountryCode(settings_, code, sizeof code);
    EXPECT_STREQ(code, "FRA");
}

// A user file that cannot be used must not stop creation: the defaults take its place, the log
// names the file and the reason, and the saved file parses to exactly the default document.
TEST_F(SettingsCreation, AnUnreadableUserFileStartsWithTheDefaults)
{
    Json::Value defaults;
    ASSERT_TRUE(Json::Reader().parse(defaults_document(), defaults, false));
    struct Case {
        const char *name;
        std::string file;
        const char *why;
    };
    const char *const unreadable = "cannot be read";
    const char *const too_large = "larger than 65536 bytes";
    // Valid JSON with an altitude of its own, refused for its size. Comparing the saved file with
    // the defaults therefore also shows that the 3.0 was not picked up.
    std::string million = R"({"Flitter": {"max_altitude": 3.0}, "x": [0)";
    // Starts at 1 because the opening text already holds the first element. The result is about
    // two million bytes, far beyond the 65536 limit.
    for (int i = 1; i < 1000000; i++)
        million += ",0";
    million += "]}";
    // The two nested cases fail for different reasons: 1000 arrays inside an object take about
    // 2,000 bytes, so depth is the obstacle, while 100,000 levels take 200,000 bytes and exceed
    // the size limit. The "bytes" case passes its length explicitly, since its leading zero byte
    // would otherwise end the string at once.
    const Case cases[] = {
        {"nested 1001 levels", "{\"x\": " + std::string(1000, '[') + std::string(1000, ']') + "}",
         unreadable},
        {"nested 100,000 levels", std::string(100000, '[') + std::string(100000, ']'), too_large},
        {"not JSON", "{ not json", unreadable},
        {"cut", "{\"Flitter\": {", unreadable},
        {"array root", "[1, 2]", unreadable},
        {"bytes", std::string("\0\xff{", 3), unreadable},
        {"a million-element array", million, too_large},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reported = "User settings " + board().path(SETTINGS_USER_FILE) + " " +
                                     c.why + ": defaults restored";
        qlog_record_clear();
        board().write(SETTINGS_USER_FILE, c.file);
        int error = -1;
        settings_ = SETTINGS_New(behaviour_, &error);
        ASSERT_NE(settings_, nullptr);
        EXPECT_EQ(error, 0);
        Json::Value saved;
        EXPECT_TRUE(Json::Reader().parse(board().read(SETTINGS_USER_FILE), saved, false));
        EXPECT_EQ(saved, defaults);
        EXPECT_TRUE(qlog_record_logged(reported.c_str()));
        EXPECT_EQ(ids(drain()).back(), MSG_INIT_OK);
        // The next round assigns `settings_` again, so this context has to be released first.
        SETTINGS_Delete(&settings_);
    }
}

// A well-formed file holding one value of the wrong type. That value must fall back to its default
// both in the message sent to the behaviour and in the saved file. Types are not converted:
// neither 1 nor "false" is accepted for the boolean `cutout`.
TEST_F(SettingsCreation, AValueOfAnotherKindStartsAsItsDefaultAndIsSaved)
{
    Json::Value defaults;
    ASSERT_TRUE(Json::Reader().parse(defaults_document(), defaults, false));
    const struct Case {
        const char *key;
        const char *value;
        int32_t applied; // the message that carries it to the behaviour
    } cases[] = {
        {"max_altitude", R"("NaN")", MSG_SET_MAX_ALTITUDE},
        {"max_altitude", "null", MSG_SET_MAX_ALTITUDE},
        {"max_tilt", "false", MSG_SET_MAX_TILT},
        {"max_vertical_speed", "[1.0]", MSG_SET_MAX_VERTICAL_SPEED},
        {"max_rotation_speed", R"({"v": 90.0})", MSG_SET_MAX_ROTATION_SPEED},
        {"cutout", "1", MSG_SET_CUTOUT},
        {"cutout", R"("false")", MSG_SET_CUTOUT},
        {"bankedturn", "0", MSG_SET_BANKED_TURN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        qlog_record_clear();
        testing_drivers::clear_log();
        // Builds a file with a single key, such as {"Flitter": {"max_tilt": false}}. As the saved
        // file must equal the whole default document, the absent keys have to be filled in as
        // well.
        board().write(SETTINGS_USER_FILE,
                      std::string(R"({"Flitter": {")") + c.key + "\": " + c.value + "}}");
        int error = -1;
        settings_ = SETTINGS_New(behaviour_, &error);
        ASSERT_NE(settings_, nullptr);
        EXPECT_EQ(error, 0);
        const Json::Value expected = defaults["Flitter"][c.key];
        bool applied = false;
        for (const Posted &p : drain()) {
            if (p.id != c.applied)
                continue;
            applied = true;
            // The default's own type decides how the payload is read: a boolean travels as one
            // byte, a number as a float.
            if (expected.isBool())
                EXPECT_EQ(p.payload,
                          std::vector<uint8_t>{expected.asBool() ? uint8_t(1) : uint8_t(0)});
            else
                EXPECT_EQ(p.as_float(), expected.asFloat());
        }
        // Without this check, a setting that was never posted would pass, since the loop would
        // compare nothing.
        EXPECT_TRUE(applied);
        Json::Value saved;
        EXPECT_TRUE(Json::Reader().parse(board().read(SETTINGS_USER_FILE), saved, false));
        EXPECT_EQ(saved, defaults);
        // Said once, at the start; the setting reads without an error.
        const std::string said = std::string("User setting Flitter.") + c.key +
                                 " cannot be read as its default: default restored";
        EXPECT_NE(qlog_record_logged(said.c_str()), 0);
        EXPECT_FALSE(testing_drivers::logged_containing("SETTINGS", "Error reading"));
        SETTINGS_Delete(&settings_);
    }
}

// Same board as for the creation tests, but without the defaults file.
class SettingsWithoutDefaults : public ::testing::Test, protected SettingsFixture
{
  protected:
    void SetUp() override { set_up(brick, false); }
    void TearDown() override { tear_down(); }
};

TEST_F(SettingsWithoutDefaults, CreationFailsAndSaysSo)
{
    // Starts at 0, so the error code checked below must come from the failed call. The failure is
    // also posted, as the sole message, and `settings_` stays null for the tear-down.
    int error = 0;
    EXPECT_EQ(SETTINGS_New(behaviour_, &error), nullptr);
    EXPECT_EQ(error, SETTINGS_ERR_CONFIG);
    EXPECT_TRUE(logged("SETTINGS", "Error initializing config manager (-999)"));
    EXPECT_EQ(ids(drain()), std::vector<int32_t>{MSG_INIT_FAILED});
}

// A product with the variant and identifier expected from it.
struct Identity {
    Product product;
    const char *variant;
    uint32_t product_id;
};

inline void PrintTo(const Identity &identity, std::ostream *out)
{
    *out << identity.product.name;
}

class SettingsIdentity : public ::testing::TestWithParam<Identity>, protected SettingsFixture
{
  protected:
    void SetUp() override { set_up(GetParam().product); }
    void TearDown() override { tear_down(); }
};

// The variant is the `nexatype` where the product has one, and otherwise the hardware name, as in
// "mirel3board" for mirel3. The identifier alone does not tell products apart: race and skerry
// both expect 10.
TEST_P(SettingsIdentity, VariantAndIdentifierFollowTheHardware)
{
    settings_ = SETTINGS_New(behaviour_, nullptr);
    ASSERT_NE(settings_, nullptr);
    EXPECT_STREQ(settings_->product_variant, GetParam().variant);
    EXPECT_EQ(settings_->product_id, GetParam().product_id);
}

INSTANTIATE_TEST_SUITE_P(Products, SettingsIdentity,
                         ::testing::Values(Identity{brick, "brick", 12},
                                           Identity{aquilo, "aquilo", 13},
                                           Identity{light, "light", 11}, Identity{race, "race", 10},
                                           Identity{mirel3, "mirel3board", 14},
                                           Identity{soarel, "soarelboard", 15},
                                           Identity{skerry, "skerryboard", 10}),
                         [](const auto &info) { return std::string(info.param.product.name); });

} // namespace
