// The program killed as a power cut would end it: while landed, and at random moments of a
// flight in which the phone changes settings. A restart reads the old or the new settings,
// and the flight-log file cut by the kill is sorted out by the recorder's own start-up checks.
#include "board_flight.h"

#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

namespace
{

constexpr const char *user_settings = "/data/tamber.conf";
constexpr const char *blackbox_folder = "/data/ftp/internal_debug/Debug/current/blackbox";
constexpr const char *blackbox_prefix =
    "/data/ftp/internal_debug/Debug/current/blackbox/light_run_";

// The user settings file as the program left it: every value must parse.
bool readSettings(const std::string &path, Json::Value &settings)
{
    std::ifstream in(path);
    Json::Reader reader;
    return in && reader.parse(in, settings) && settings.isObject();
}

double maxAltitude(const Json::Value &settings)
{
    return settings["Flitter"]["max_altitude"].asDouble();
}

using Killed = BoardFlight;

TEST_F(Killed, WhileLandedKeepsItsSettingsAndFlightLogs)
{
    startProgram();
    ASSERT_NO_FATAL_FAILURE(
        fly("flattrim\nmaxaltitude 3.5\ntakeoff\nhover 2\nland\nwait landed\nhover 1\n"));
    Json::Value before;
    ASSERT_TRUE(readSettings(tree_.path(user_settings), before));
    const double altitude = maxAltitude(before);
    EXPECT_NEAR(altitude, 3.5, 0.01);
    const auto logs = files("/data", ".pud");
    EXPECT_EQ(logs.size(), 1u) << "the flight's log, kept at landing";

    program_->kill_program();
    std::string error;
    ASSERT_TRUE(program_->restart(error)) << error;
    ASSERT_NO_FATAL_FAILURE(fly("flattrim\nhover 1\n"));
    Json::Value after;
    ASSERT_TRUE(readSettings(tree_.path(user_settings), after));
    EXPECT_EQ(maxAltitude(after), altitude);
    EXPECT_EQ(files("/data", ".pud"), logs);
    EXPECT_TRUE(files("/data", ".temp").empty());
    program_->stop();
    EXPECT_EQ(log().find("Sanitizer"), std::string::npos);
}

// The blackbox files of the runs, in the order of their numbers; false when a number is missing
// (a run took a number an earlier one had, or a file went).
bool blackboxes(const testing_board::BoardTree &tree, std::vector<std::string> &names)
{
    names.clear();
    for (int n = 0; tree.exists(std::string(blackbox_prefix) + std::to_string(n)); n++)
        names.push_back(std::string(blackbox_prefix) + std::to_string(n));
    std::error_code ec;
    size_t all = 0;
    for (auto it = std::filesystem::directory_iterator(tree.path(blackbox_folder), ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
        all++;
    return all == names.size();
}

// Each round flies until a kill at a random moment of the flight, with the blackbox recording;
// every restart must read settings that parse and hold a value the phone asked for, or the one
// before, and a blackbox file cut by a kill stays as it was: the next run takes the next number.
TEST_F(Killed, AtAnyMomentRestartsWithTheOldOrTheNewSettings)
{
    constexpr int rounds = 3;
    const char *const script = "flattrim\nmaxaltitude 2.5\ntakeoff\nmaxaltitude 3.0\nhover 2\n"
                               "maxaltitude 4.0\nland\nwait landed\n";
    std::random_device seed;
    const unsigned seed_value = seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed_value);
    std::mt19937 rng(seed_value);
    std::uniform_real_distribution<double> moment_s(0.5, 20.0);
    tree_.write("/data/properties/persist.blackbox.enable", "1");
    startProgram();
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const double kill_s = moment_s(rng);
        // The phone flies on its own thread; the kill ends its flight, which then fails.
        auto flight = std::async(std::launch::async, [&] {
            std::istringstream in(script);
            std::string error;
            return sim_phone::fly(sim_phone::parse_script(in, error), options_);
        });
        flight.wait_for(std::chrono::duration<double>(kill_s));
        program_->kill_program();
        flight.get();
        Json::Value settings;
        ASSERT_TRUE(readSettings(tree_.path(user_settings), settings)) << "killed at " << kill_s;
        const double altitude = maxAltitude(settings);
        EXPECT_TRUE(altitude == 25.0 || altitude == 2.5 || altitude == 3.0 || altitude == 4.0)
            << altitude << ", killed at " << kill_s << " s";
        std::vector<std::string> recorded;
        EXPECT_TRUE(blackboxes(tree_, recorded)) << "killed at " << kill_s;
        EXPECT_LE(recorded.size(), static_cast<size_t>(round + 1));
        std::string error;
        ASSERT_TRUE(program_->restart(error)) << error;
    }
    // A whole flight: its first take-off sorts out the logs the kills cut.
    ASSERT_NO_FATAL_FAILURE(fly("flattrim\ntakeoff\nhover 1\nland\nwait landed\nhover 1\n"));
    EXPECT_TRUE(files("/data", ".temp").empty());
    EXPECT_FALSE(files("/data", ".pud").empty());
    program_->stop();
    std::vector<std::string> recorded;
    EXPECT_TRUE(blackboxes(tree_, recorded));
    ASSERT_FALSE(recorded.empty());
    EXPECT_LE(recorded.size(), static_cast<size_t>(rounds + 1));
    EXPECT_GT(tree_.read(recorded.back()).size(), 0u) << "the whole flight's blackbox";
    EXPECT_EQ(log().find("Sanitizer"), std::string::npos);
    EXPECT_EQ(log().find("runtime error"), std::string::npos);
}

} // namespace
