// The program killed as a power cut would end it: while landed, and at random moments of a
// flight in which the phone changes settings. A restart reads the old or the new settings,
// and the flight-log file cut by the kill is sorted out by the recorder's own start-up checks.
#include "board_flight.h"

#include <json/json.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

namespace
{

constexpr const char *user_settings = "/data/tamber.conf";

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

// Each round flies until a kill at a random moment of the flight; every restart must read
// settings that parse and hold a value the phone asked for, or the one before.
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
        std::string error;
        ASSERT_TRUE(program_->restart(error)) << error;
    }
    // A whole flight: its first take-off sorts out the logs the kills cut.
    ASSERT_NO_FATAL_FAILURE(fly("flattrim\ntakeoff\nhover 1\nland\nwait landed\nhover 1\n"));
    EXPECT_TRUE(files("/data", ".temp").empty());
    EXPECT_FALSE(files("/data", ".pud").empty());
    program_->stop();
    EXPECT_EQ(log().find("Sanitizer"), std::string::npos);
    EXPECT_EQ(log().find("runtime error"), std::string::npos);
}

} // namespace
