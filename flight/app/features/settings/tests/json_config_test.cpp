/*
 * Exercises the JSON configuration manager against real files in a temporary board tree. Most
 * tests write a defaults and a user document, create the manager, and then compare three things:
 * the returned error, the log records and the user file parsed again from disk. They pin how a
 * user document is completed or replaced, which values count as readable, and what a failed or
 * interrupted save leaves behind. The log is cleared before each test, and tests that loop over
 * cases clear it again so that counts belong to one case.
 */
#include "json_config.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <json/json.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "board_tree.h"
#include "qlog/qlog.h"

namespace
{

// Paths as the program knows them. The manager gets them unchanged, while direct system calls in
// the tests need tree_.path() to reach the real file.
const char *const defaults_path = "/etc/default-tamber.conf";
const char *const user_path = "/data/tamber.conf";

// Holds one value of each kind the manager reads: float, bool, string and integer. The tests rely
// on these exact values, for example 25.0 as the altitude after a reset.
const char *const defaults_text = R"({
  "Flitter": {"max_altitude": 25.0, "max_tilt": 15.0, "cutout": true},
  "network": {"product_name": "drone", "auto_country": 1}
})";

// A document nested levels deep: an object holding arrays in arrays.
std::string nested(size_t levels)
{
    // The object counts as the first level, so nested(3) is {"x": [[]]}. levels must be at least
    // 1, because the subtraction is unsigned.
    return "{\"x\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

Json::Value parse(const std::string &text)
{
    Json::Value value;
    Json::Reader reader;
    // Prints the text when parsing fails, so a half-written file shows up in the test output.
    EXPECT_TRUE(reader.parse(text, value, false)) << text;
    return value;
}

// Counts records whose whole text is equal, so a message with anything added is not counted.
int logged_count(const char *text)
{
    int n = 0;
    for (size_t i = 0; i < qlog_record_count(); i++) {
        qlog_record record{};
        qlog_record_get(i, &record);
        n += strcmp(record.text, text) == 0 ? 1 : 0;
    }
    return n;
}

// Matches part of a record, for messages that also hold a path or a reason.
bool logged_containing(const char *part)
{
    for (size_t i = 0; i < qlog_record_count(); i++) {
        qlog_record record{};
        qlog_record_get(i, &record);
        if (strstr(record.text, part) != nullptr)
            return true;
    }
    return false;
}

class JsonConfigTest : public ::testing::Test
{
  protected:
    void SetUp() override { qlog_record_clear(); }
    // Runs even after a failed assertion. A test that destroys the manager itself must therefore
    // set config_ to null or create a new one before it can return. The tests also pass null here,
    // so destroying null has to be allowed.
    void TearDown() override { json_config_destroy(config_); }

    // Creates the manager on the defaults and, unless null, a user file.
    int create(const char *user = nullptr, const char *defaults = defaults_text)
    {
        tree_.write(defaults_path, defaults);
        if (user != nullptr)
            tree_.write(user_path, user);
        int error = 0;
        // Stored in config_ even when an error is reported, so the next destroy covers that case
        // too.
        config_ = json_config_create(defaults_path, user_path, &error);
        return error;
    }
    // Reads the file and not the manager's memory, so a passing check means the value really
    // reached the disk.
    Json::Value saved() { return parse(tree_.read(user_path)); }

    testing_board::BoardTree tree_;
    JsonConfig *config_ = nullptr;
};

struct MergeCase {
    const char *name;
    const char *user; // null: no user file
    const char *defaults;
    const char *expected;
    int error;
    // Whether a log record is expected to name the user file, which happens when the whole
    // document is rejected.
    bool warned;
    const char *restored = nullptr; // the key said to get its default back
};

// Each case runs a fresh user file through creation and checks the saved result. Documents that
// cannot be parsed or whose root is not an object are replaced whole, while one bad value inside a
// good document is replaced alone and the rest is kept.
TEST_F(JsonConfigTest, MergeCompletesTheUserDocumentFromTheDefaults)
{
    // x and y sit at the sixth level of keys, one deeper than the manager supports. The matching
    // case expects x to be added, y to be missing and the too-deep error to be returned.
    const char *deep = R"({"a": {"b": {"c": {"d": {"e": {"x": 1, "y": 2}}}}}})";
    // Past the reader's stack limit of 1000 the reader throws.
    const std::string past_the_limit = nested(1001), far_past_the_limit = nested(100000);
    // Opening brackets that are never closed, so the depth is reached before the reader could
    // notice the missing end.
    const std::string cut_past_the_limit(100000, '[');
    // A deep document the reader takes is kept.
    const std::string within_the_limit = nested(900);
    // Joins two objects into one by dropping the closing brace of the first and the opening brace
    // of the second.
    const std::string defaults_and_within =
        std::string(defaults_text, strlen(defaults_text) - 1) + ", " + within_the_limit.substr(1);
    const MergeCase cases[] = {
        {"no user file", nullptr, defaults_text, defaults_text, 0, false},
        {"invalid JSON", "{ not json", defaults_text, defaults_text, 0, true},
        {"nested 1001 levels", past_the_limit.c_str(), defaults_text, defaults_text, 0, true},
        {"nested 100,000 levels", far_past_the_limit.c_str(), defaults_text, defaults_text, 0,
         true},
        {"nested 100,000 levels, cut", cut_past_the_limit.c_str(), defaults_text, defaults_text, 0,
         true},
        {"nested 900 levels", within_the_limit.c_str(), defaults_text, defaults_and_within.c_str(),
         0, false},
        {"truncated", R"({"Flitter": {"max_altitude": 3)", defaults_text, defaults_text, 0, true},
        {"array root", "[]", defaults_text, defaults_text, 0, true},
        {"number root", "5", defaults_text, defaults_text, 0, true},
        {"string root", "\"x\"", defaults_text, defaults_text, 0, true},
        {"missing key", R"({"Flitter": {"max_altitude": 3.0}})", defaults_text,
         R"({"Flitter": {"max_altitude": 3.0, "max_tilt": 15.0, "cutout": true},
             "network": {"product_name": "drone", "auto_country": 1}})",
         0, false},
        {"user-only key", R"({"extra": {"k": 1}})", defaults_text,
         R"({"Flitter": {"max_altitude": 25.0, "max_tilt": 15.0, "cutout": true},
             "network": {"product_name": "drone", "auto_country": 1}, "extra": {"k": 1}})",
         0, false},
        {"plain where the defaults hold an object", R"({"Flitter": 5})", defaults_text,
         defaults_text, 0, false, "Flitter"},
        {"true where the defaults hold an object", R"({"network": true})", defaults_text,
         defaults_text, 0, false, "network"},
        {"null where the defaults hold an object", R"({"network": null})", defaults_text,
         defaults_text, 0, false, "network"},
        {"object where the defaults hold a plain value",
         R"({"network": {"product_name": {"a": 1}}})", defaults_text, defaults_text, 0, false,
         "network.product_name"},
        {"null value", R"({"Flitter": {"max_altitude": null}})", defaults_text, defaults_text, 0,
         false, "Flitter.max_altitude"},
        {"object at the fifth level", R"({"a": {"b": {"c": {"d": {"e": {}}}}}})", deep,
         R"({"a": {"b": {"c": {"d": {"e": {"x": 1}}}}}})", JSON_CONFIG_ERR_TOO_DEEP, false},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.name);
        qlog_record_clear();
        // Writing first makes sure there is a file to remove, so each case starts without a user
        // file left over from the one before.
        tree_.write(user_path, "");
        unlink(tree_.path(user_path).c_str());
        // The manager of the previous case has to go before create() overwrites the pointer; in
        // the first round this is null.
        json_config_destroy(config_);
        EXPECT_EQ(create(c.user, c.defaults), c.error);
        // Compares parsed values, so key order and spacing do not matter here.
        EXPECT_EQ(saved(), parse(c.expected));
        EXPECT_EQ(logged_containing(tree_.path(user_path).c_str()), c.warned);
        if (c.restored != nullptr) {
            const std::string said = std::string("User setting ") + c.restored +
                                     " cannot be read as its default: default restored";
            EXPECT_EQ(logged_count(said.c_str()), 1);
        }
        // Checks the other direction too: cases without a restored key must not log any such
        // message.
        EXPECT_EQ(logged_containing("cannot be read as its default"), c.restored != nullptr);
        if (c.error == JSON_CONFIG_ERR_TOO_DEEP) {
            EXPECT_GE(logged_count("Config file cannot be more than 5 levels deep"), 1);
        }
        if (c.user == nullptr) {
            // A first start without a user file is normal and must log nothing.
            EXPECT_EQ(qlog_record_count(), 0u);
            // Pins the written layout, with tabs for indentation and each opening brace on its own
            // line, which the comparison of parsed values cannot see.
            EXPECT_NE(tree_.read(user_path).find("\n\t\"Flitter\" : \n\t{\n\t\t\""),
                      std::string::npos)
                << tree_.read(user_path);
        }
    }
}

// Pins which kinds are accepted for each default. An integer is good enough for a float, but a
// number is not for a bool, nor a fraction for an integer. 4294967296 is 2 to the power 32 and
// does not fit a 32-bit integer, so it counts as missing too.
TEST_F(JsonConfigTest, AUserValueThatCannotBeReadAsItsDefaultCountsAsMissing)
{
    // Each value under the key, the rest of the user's document as the user wrote it.
    const struct Case {
        const char *key;
        const char *value;
        bool restored;
    } cases[] = {
        {"Flitter.max_altitude", R"("NaN")", true},
        {"Flitter.max_altitude", "true", true},
        {"Flitter.max_altitude", "[3.0]", true},
        {"Flitter.max_altitude", R"({"a": 3.0})", true},
        {"Flitter.max_altitude", "null", true},
        {"Flitter.max_altitude", "3", false},
        {"Flitter.max_altitude", "3.5", false},
        {"Flitter.cutout", "1", true},
        {"Flitter.cutout", "0.0", true},
        {"Flitter.cutout", R"("true")", true},
        {"Flitter.cutout", "false", false},
        {"network.auto_country", "1.5", true},
        {"network.auto_country", R"("1")", true},
        {"network.auto_country", "4294967296", true},
        {"network.auto_country", "0", false},
        {"network.product_name", "5", true},
        {"network.product_name", "false", true},
        {"network.product_name", "null", true},
        {"network.product_name", R"("mine")", false},
    };
    const Json::Value defaults = parse(defaults_text);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        // Splits at the first dot: "Flitter.cutout" gives the section "Flitter" and the name
        // "cutout".
        const std::string section = std::string(c.key).substr(0, std::string(c.key).find('.'));
        const std::string name = std::string(c.key).substr(section.size() + 1);
        // A neighbour in the same section that must survive with 7.5. In "Flitter" it also has a
        // default, 15.0, so restoring the whole section would be noticed.
        const std::string other = section == "Flitter" ? "max_tilt" : "extra";
        const std::string user =
            "{\"" + section + "\": {\"" + name + "\": " + c.value + ", \"" + other + "\": 7.5}}";
        qlog_record_clear();
        json_config_destroy(config_);
        EXPECT_EQ(create(user.c_str()), 0);
        const std::string said = std::string("User setting ") + c.key +
                                 " cannot be read as its default: default restored";
        EXPECT_EQ(logged_count(said.c_str()), c.restored ? 1 : 0);
        const Json::Value stored = saved()[section][name];
        // An accepted value must be stored as written, so the integer 3 stays an integer and does
        // not become 3.0.
        EXPECT_EQ(stored, c.restored ? defaults[section][name] : parse(c.value));
        EXPECT_EQ(saved()[section][other], 7.5);
        // Read back as its kind without an error.
        int error = 0;
        // Bools and strings are recognised by the stored value, but numbers by their default: a
        // stored 3 under a float key looks like an integer and still has to be read as a float.
        if (stored.isBool())
            json_config_get_bool(config_, c.key, &error);
        else if (stored.isString())
            json_config_get_string(config_, c.key, nullptr, 0, &error);
        else if (defaults[section][name].type() == Json::intValue)
            json_config_get_int(config_, c.key, &error);
        else
            json_config_get_float(config_, c.key, &error);
        EXPECT_EQ(error, 0);
    }
}

// Tries sizes on both sides of the 65536-byte limit. 100 elements make 246 bytes and are kept;
// 40000 make 80046 bytes and 1000000 about 2 MB, and both are replaced. All three are valid JSON,
// so size alone decides.
TEST_F(JsonConfigTest, AUserFileLargerThan64KiBIsReplacedByTheDefaults)
{
    // A settings document, but far larger than any the program writes.
    const struct Case {
        size_t elements;
        bool replaced;
    } cases[] = {{100, false}, {40000, true}, {1000000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.elements);
        std::string user = R"({"Flitter": {"max_altitude": 3.0}, "extra": [0)";
        for (size_t i = 1; i < c.elements; i++)
            user += ",0";
        user += "]}";
        qlog_record_clear();
        json_config_destroy(config_);
        EXPECT_EQ(create(user.c_str()), 0);
        // 3.0 is the user's own value and 25.0 the default, so this shows which document won.
        EXPECT_EQ(saved()["Flitter"]["max_altitude"], c.replaced ? 25.0 : 3.0);
        EXPECT_EQ(saved().isMember("extra"), !c.replaced);
        const std::string said = "User settings " + tree_.path(user_path) +
                                 " larger than 65536 bytes: defaults restored";
        EXPECT_EQ(logged_count(said.c_str()), c.replaced ? 1 : 0);
    }
}

// What stat says of a file is not what a read returns: the bound holds for the bytes read, and
// only a regular file is read at all.
TEST_F(JsonConfigTest, OnlyARegularFileIsReadAndOnlyUpToTheBound)
{
    // The user's document, far larger than any the program writes.
    std::string large = R"({"Flitter": {"max_altitude": 3.0}, "extra": [0)";
    // 8 MiB is far more than a pipe holds, so the writer blocks unless somebody keeps reading.
    while (large.size() < (8u << 20))
        large += ",0";
    large += "]}";
    const std::string user = tree_.path(user_path);
    const struct Case {
        const char *name;
        std::string target; // the user file a link to it; empty: a FIFO fed the document
        const char *said;
    } cases[] = {
        {"a FIFO fed 8 MiB", "", " is not a regular file: defaults restored"},
        {"a link to /dev/zero", "/dev/zero", " is not a regular file: defaults restored"},
        // A regular file whose size stat gives as 0.
        {"a link to /proc/kallsyms", "/proc/kallsyms",
         " larger than 65536 bytes: defaults restored"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.target == "/proc/kallsyms") {
            std::ifstream probe(c.target);
            // One byte more than the limit: a file that cannot fill this would not trigger the
            // size message. The skip ends the whole test, but this case is the last, so the others
            // have already run.
            std::string start(65537, '\0');
            if (!probe.read(start.data(), static_cast<std::streamsize>(start.size())))
                GTEST_SKIP() << c.target << " does not hold 64 KiB";
        }
        json_config_destroy(config_);
        // An assertion below may return early, and TearDown would otherwise destroy the same
        // manager twice.
        config_ = nullptr;
        unlink(user.c_str());
        std::thread writer;
        int drain = -1;
        if (c.target.empty()) {
            ASSERT_EQ(mkfifo(user.c_str(), 0644), 0);
            // The test's own reader keeps the FIFO open whatever the settings do with it; the
            // writer feeds the document, then ends.
            drain = open(user.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(drain, 0);
            // Opening a FIFO for writing blocks until it has a reader, so the drain has to be
            // opened first.
            const int feed = open(user.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(feed, 0);
            // feed is copied because it goes out of scope at the end of this block; large is
            // captured by reference and outlives the thread, which is joined below.
            writer = std::thread([&, feed] {
                for (size_t at = 0; at < large.size();) {
                    const ssize_t n = ::write(feed, large.data() + at, large.size() - at);
                    if (n <= 0)
                        break;
                    // A write to a pipe may take only part of the data, so the loop continues from
                    // where it stopped.
                    at += static_cast<size_t>(n);
                }
                // Closing the last writing end is what lets the drain loop below see the end of
                // the data.
                close(feed);
            });
        } else {
            ASSERT_EQ(symlink(c.target.c_str(), user.c_str()), 0);
        }
        qlog_record_clear();
        tree_.write(defaults_path, defaults_text);
        int error = 0;
        config_ = json_config_create(defaults_path, user_path, &error);
        if (writer.joinable()) {
            // What the settings left unread lets the writer end.
            fcntl(drain, F_SETFL, 0);
            char rest[65536];
            // Runs until read gives 0. Joining before this loop could hang, because the writer may
            // be waiting for room in the pipe.
            while (read(drain, rest, sizeof rest) > 0) {
            }
            writer.join();
            close(drain);
        }
        EXPECT_EQ(error, 0);
        EXPECT_EQ(logged_count(("User settings " + user + c.said).c_str()), 1);
        // The defaults, saved in a regular file in its place.
        EXPECT_EQ(saved()["Flitter"]["max_altitude"], 25.0);
        EXPECT_FALSE(saved().isMember("extra"));
        struct stat st;
        // lstat looks at the name itself. With stat, a link left in place would be judged by its
        // target.
        ASSERT_EQ(lstat(user.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
}

TEST_F(JsonConfigTest, AMissingOrUnparsableDefaultsFileIsReported)
{
    // Only the user file is written, so the defaults file is missing. create() would write one,
    // hence the direct call below.
    tree_.write(user_path, "{}");
    int error = 0;
    config_ = json_config_create(defaults_path, user_path, &error);
    EXPECT_EQ(error, JSON_CONFIG_ERR_OPEN);
    EXPECT_EQ(logged_count("File does not exist or wrong format"), 1);
    json_config_destroy(config_);
    EXPECT_EQ(create("{}", "{ broken"), JSON_CONFIG_ERR_PARSE);
    EXPECT_EQ(logged_count("File parsing went wrong"), 1);
    json_config_destroy(config_);
    EXPECT_EQ(create("{}", nested(1001).c_str()), JSON_CONFIG_ERR_PARSE);
    // The log is not cleared between the two creations, so the count has grown from 1 to 2.
    EXPECT_EQ(logged_count("File parsing went wrong"), 2);
}

// Keys are paths separated by dots, and empty parts are ignored: "Flitter..max_altitude" and
// ".Flitter.max_altitude." reach the same value as the plain key.
TEST_F(JsonConfigTest, KeysAddressTheUserTree)
{
    ASSERT_EQ(create(), 0);
    int error = 0;
    EXPECT_EQ(json_config_get_float(config_, "Flitter..max_altitude", &error), 25.0f);
    EXPECT_EQ(json_config_get_float(config_, ".Flitter.max_altitude.", &error), 25.0f);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(json_config_get_bool(config_, "Flitter.cutout", &error));
    EXPECT_EQ(json_config_get_int(config_, "network.auto_country", &error), 1);
    EXPECT_EQ(error, 0);

    qlog_record_clear();
    // A failed read returns 0 and reports through error, so a caller who ignores error cannot tell
    // it from a stored 0.
    EXPECT_EQ(json_config_get_int(config_, "nope.a.b", &error), 0);
    EXPECT_EQ(error, JSON_CONFIG_ERR_READ_KEY);
    EXPECT_EQ(logged_count("Error reading key"), 1);
    EXPECT_EQ(logged_count("Error reading key : config does not exist in current file"), 2);

    // Reset by hand, so that the next check cannot pass on the error left from the read above.
    error = 0;
    // The key exists but holds a string, which gives the kind error and not the missing-key one.
    EXPECT_EQ(json_config_get_float(config_, "network.product_name", &error), 0.0f);
    EXPECT_EQ(error, JSON_CONFIG_ERR_KIND);
}

// Setting or resetting never creates a key. Successful writes must reach the file at once, and
// refused ones must leave both the file and the tree in memory as they were.
TEST_F(JsonConfigTest, WritesReplaceOnlyValuesThatExist)
{
    ASSERT_EQ(create(), 0);
    // A flag of 2 succeeds and is stored as false, so callers have to pass 1 for true.
    EXPECT_EQ(json_config_set_bool(config_, 2, "Flitter.cutout"), 0);
    int error = 0;
    EXPECT_FALSE(json_config_get_bool(config_, "Flitter.cutout", &error));
    EXPECT_EQ(saved()["Flitter"]["cutout"], Json::Value(false));
    EXPECT_EQ(json_config_set_float(config_, 10.5f, "Flitter.max_altitude"), 0);
    EXPECT_EQ(saved()["Flitter"]["max_altitude"], Json::Value(10.5));
    EXPECT_EQ(json_config_reset_float(config_, "Flitter.max_altitude"), 0);
    EXPECT_EQ(json_config_get_float(config_, "Flitter.max_altitude", &error), 25.0f);
    // The key exists but its default is a number, so resetting it as a bool is refused.
    EXPECT_EQ(json_config_reset_bool(config_, "Flitter.max_tilt"), JSON_CONFIG_ERR_KIND);
    EXPECT_EQ(json_config_reset_float(config_, "Flitter.none"), JSON_CONFIG_ERR_READ_KEY);

    // Taken after the reset above, so the altitude in this snapshot is 25.0.
    std::string before = tree_.read(user_path);
    qlog_record_clear();
    EXPECT_EQ(json_config_set_float(config_, 1.0f, "Flitter.max_speed"), JSON_CONFIG_ERR_WRITE_KEY);
    EXPECT_EQ(logged_count("Error writing key"), 1);
    EXPECT_EQ(json_config_set_int(config_, 1, "Flitter.max_altitude.deeper"),
              JSON_CONFIG_ERR_WRITE_KEY);
    // Made of empty parts only, so it names nothing that could be written.
    EXPECT_EQ(json_config_set_int(config_, 1, ".."), JSON_CONFIG_ERR_WRITE_KEY);
    EXPECT_EQ(tree_.read(user_path), before);
    // The tree did not change either: a later save writes the same document.
    EXPECT_EQ(json_config_set_float(config_, 25.0f, "Flitter.max_altitude"), 0);
    // Storing the value that is already there forces a save. Identical bytes then prove that the
    // refused writes left nothing in memory.
    EXPECT_EQ(tree_.read(user_path), before);
}

TEST_F(JsonConfigTest, AStringIsCutToTheCallersBuffer)
{
    ASSERT_EQ(create(), 0);
    ASSERT_EQ(
        json_config_set_string(config_, std::string(100, 'n').c_str(), "network.product_name"), 0);
    char small[8];
    int error = 0;
    json_config_get_string(config_, "network.product_name", small, sizeof small, &error);
    EXPECT_EQ(error, 0);
    // The buffer of 8 bytes holds 7 characters and the terminator.
    EXPECT_STREQ(small, "nnnnnnn");
    strcpy(small, "kept");
    json_config_get_string(config_, "network.none", small, sizeof small, &error);
    // A missing key leaves the buffer alone, which the settings code uses by starting its buffers
    // empty.
    EXPECT_STREQ(small, "kept");
}

// Makes the save fail by placing a link to /dev/full under the temporary name. Every write to that
// device fails for lack of space, so the manager has to give up before it touches the user file.
TEST_F(JsonConfigTest, AFailedSaveKeepsTheUserFile)
{
    ASSERT_EQ(create(), 0);
    std::string before = tree_.read(user_path);
    std::string temporary = tree_.path(user_path) + ".tmp";
    ASSERT_EQ(symlink("/dev/full", temporary.c_str()), 0);
    qlog_record_clear();
    json_config_set_float(config_, 3.0f, "Flitter.max_altitude");
    EXPECT_EQ(tree_.read(user_path), before);
    EXPECT_TRUE(logged_containing("Could not save"));
    // The temporary file is removed after a failure, so it cannot get in the way of the next save.
    EXPECT_FALSE(tree_.exists(std::string(user_path) + ".tmp"));
}

// A child process saves in a loop and is killed at eight different moments; the file must then
// parse and hold a complete value. SIGKILL cannot be caught, so the child gets no chance to tidy
// up.
TEST_F(JsonConfigTest, AKillAtAnyMomentLeavesTheOldOrTheNewFile)
{
    ASSERT_EQ(create(), 0);
    json_config_destroy(config_);
    // The parent gives up its own manager before forking, so the child is the only writer, and
    // null keeps TearDown from destroying it again.
    config_ = nullptr;
    for (int round = 0; round < 8; round++) {
        SCOPED_TRACE(round);
        pid_t child = fork();
        if (child == 0) {
            int error = 0;
            JsonConfig *config = json_config_create(defaults_path, user_path, &error);
            // Has no end condition, so the child never returns into the test framework; the signal
            // is its only way out.
            for (int i = 0;; i++)
                json_config_set_float(config, static_cast<float>(i % 20), "Flitter.max_altitude");
        }
        // Waits 2 ms in the first round and 23 ms in the last, so the kills land in different
        // phases of starting and saving.
        usleep(static_cast<useconds_t>(2000 + round * 3000));
        kill(child, SIGKILL);
        // Waits until the child is really gone, so that it cannot change the file while it is
        // being read.
        waitpid(child, nullptr, 0);
        Json::Value value = saved();
        ASSERT_TRUE(value["Flitter"]["max_altitude"].isDouble());
        double altitude = value["Flitter"]["max_altitude"].asDouble();
        // 25.0 is the default from before the first save, and 0 to 19 are the values the child
        // writes. Anything else would mean a damaged file.
        EXPECT_TRUE(altitude == 25.0 || (altitude >= 0.0 && altitude < 20.0)) << altitude;
    }
}

} // namespace
