/*
 * Fixture for tests that fly the real program against a simulated board. SetUp builds a private
 * board tree and the flight options, startProgram launches the program on that tree, and fly runs
 * a script and keeps its report. The remaining methods read that report, the program's log or the
 * files left in the tree, so they are of use only after a flight. TearDown saves the logs of
 * failed flights.
 */
#include "board_flight.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "emulator.h"
#include "phone_script.h"
#include "private_loopback.h"

bool airborne(const std::vector<int> &states)
{
    // all_of is true for an empty list, so a flight without states must be ruled out first.
    return !states.empty() && std::all_of(states.begin(), states.end(),
                                          [](int s) { return s == kHovering || s == kFlying; });
}

void BoardFlight::SetUp()
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
    QXNETWORK_PRIVATE_LOOPBACK_OR_SKIP();
    std::string error;
    ASSERT_TRUE(sim_phone::make_board_tree(
        tree_.root(), {SIM_BOARD_TREE, NIMBRAL_SHIPPED_CONFIG, SETTINGS_DEFAULTS_SOURCE}, error))
        << error;
    options_.board_root = tree_.root();
    options_.trajectory_csv = tree_.path("/tmp/trajectory.csv");
    // -1 is the fallback when no height is configured, and the assertion at the end of SetUp turns
    // it into a failure.
    options_.takeoff_height_m = sim_phone::configured_takeoff_height(tree_.root(), "brick", -1);
    // Both callbacks look at program_ when they are called, so they can be set before the program
    // exists; until then it counts as not running, with an empty log.
    options_.program_running = [this] { return program_ && program_->running(); };
    options_.program_log = [this](size_t from) {
        return program_ ? program_->log(from) : std::string();
    };
    ASSERT_GT(options_.takeoff_height_m, 0);
}

void BoardFlight::startProgram(std::vector<std::string> environment)
{
    program_ = std::make_unique<sim_phone::BoardProgram>(sim_phone::BoardProgram::Paths{
        tree_.root(), PROPD_PATH, TAMBER_PROG_PATH, SIM_PRELOAD, tree_.path("/tmp/tamber-prog.log"),
        std::move(environment), relay_, tree_.path("/tmp/BLErelay.log")});
    std::string error;
    // A fatal assertion leaves only this method; the caller continues unless it checks for the
    // failure.
    ASSERT_TRUE(program_->start(error)) << error;
}

void BoardFlight::TearDown()
{
    // The whole log of a failed flight, for what the tail does not show; of every flight into
    // the folder FLIGHT_LOGS names, for the soak's figures.
    const char *keep = getenv("FLIGHT_LOGS");
    if ((HasFailure() || keep != nullptr) && program_) {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterised test's name holds a slash, as in "FailsTheRunWithTheAlertNamed/FlyAway",
        // which would otherwise be taken for a folder.
        std::replace(name.begin(), name.end(), '/', '-');
        std::string file =
            (keep != nullptr ? std::string(keep) + "/" : "") + "flight-test-" + name + ".log";
        std::ofstream(file) << program_->log();
        std::cout << "the program's log: " << file << " in the test's folder\n";
        if (!relay_.empty()) {
            // Copied because the original lies in the test's own board tree. This copy goes to the
            // working folder even when FLIGHT_LOGS names another.
            std::ifstream relay_log(tree_.path("/tmp/BLErelay.log"));
            std::ofstream("flight-test-" + name + "-relay.log") << relay_log.rdbuf();
            std::cout << "the relay's log: flight-test-" << name << "-relay.log\n";
        }
    }
}

// An empty failure text demands a flight without failure. Any other text must occur within the
// reported failure, so a flight that succeeds then fails the test.
void BoardFlight::fly(const std::string &script, const std::string &failure)
{
    std::istringstream in(script);
    std::string error;
    auto steps = sim_phone::parse_script(in, error);
    ASSERT_FALSE(steps.empty()) << error;
    report_ = sim_phone::fly(steps, options_);
    for (const sim_phone::TouchDown &d : report_.touch_downs)
        printf("touch-down at plant %.2f s: %.2f m/s\n", d.plant_s, d.speed_m_s);
    if (failure.empty())
        ASSERT_EQ(report_.failure, "") << sim_phone::summary(report_) << program_->log_tail(40);
    else
        ASSERT_THAT(report_.failure, ::testing::HasSubstr(failure))
            << sim_phone::summary(report_) << program_->log_tail(40);
}

// Returns the first step with exactly this text, so a line used twice in a script yields its
// earlier run.
const sim_phone::StepReport &BoardFlight::step(const std::string &text)
{
    for (const auto &s : report_.steps)
        if (s.text == text)
            return s;
    // Static so that the returned reference stays valid; the test is marked failed but continues
    // with an empty report.
    static const sim_phone::StepReport none;
    ADD_FAILURE() << "no step " << text;
    return none;
}

// Folds the states into their changes: flying counts as hovering, kInit is dropped and repeats are
// merged. For example kInit, kHovering, kFlying, kHovering becomes just kHovering.
std::vector<int> BoardFlight::states() const
{
    std::vector<int> folded;
    for (int state : report_.states) {
        int seen = state == kFlying ? kHovering : state;
        if (state != kInit && (folded.empty() || folded.back() != seen))
            folded.push_back(seen);
    }
    return folded;
}

// Collects the numbers logged after the key, in log order, and needs a started program. A value of
// 1250 is kept, while one of 12000000 is above the limit of ten seconds and left out.
std::vector<long long> BoardFlight::periodErrors() const
{
    // No period of a flight comes near it; every time on the monotonic clock's base is beyond.
    constexpr long long start_period_us = 10000000;
    std::vector<long long> periods;
    std::istringstream lines(program_->log());
    const std::string key = "dt_hal_nimbral: ";
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(key);
        if (at == std::string::npos)
            continue;
        long long period = std::atoll(line.c_str() + at + key.size());
        if (period < start_period_us)
            periods.push_back(period);
    }
    return periods;
}

// Searches all subfolders for names with the given ending. A folder that cannot be opened gives an
// empty list instead of an exception.
std::vector<std::string> BoardFlight::files(const std::string &folder,
                                            const std::string &ending) const
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(tree_.path(folder), ec)) {
        std::string name = e.path().filename().string();
        if (name.size() >= ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            found.push_back(e.path().string());
    }
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}
