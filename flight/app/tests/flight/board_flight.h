// The flight program unchanged on the simulated board, in a board tree of its own, flown by the
// scripted phone over the relay's control channel and the local link.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board_program.h"
#include "board_tree.h"
#include "phone_flight.h"
#include "phone_script.h"

class BoardFlight : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // The program with more of the board's environment (NAME=VALUE), e.g. its battery.
    void startProgram(std::vector<std::string> environment = {});
    // Flies the script; the report is kept. The flight must pass, or fail with that cause.
    void fly(const std::string &script, const std::string &failure = "");
    // The step of the report that the script line names (the first when repeated).
    const sim_phone::StepReport &step(const std::string &text);
    // The flying states heard, repeats and the engine's init left out, flying read as hovering
    // (the engine says flying when its position hold lags, with no piloting asked).
    std::vector<int> states() const;
    std::string log() const { return program_->log(); }
    // The periods (us) of the control thread's "error timestamp" lines, a start's left out: a
    // program's first sample is compared with time 0, so its period is its own time.
    std::vector<long long> periodErrors() const;
    // Each fault and clear step of the flight begins in the board's trace at the step's own
    // instant (within a substep): the first sample from the step on that shows it. Prints
    // "fault NAME: onset N ms after its step" for each.
    void expectFaultsAtTheirSteps() const;
    // The first sample at or after from_s whose faults show the fault on (or off); null when none.
    const sim_phone::PlantState *faultSwitched(const std::string &fault, bool on,
                                               double from_s) const;
    // The files of a board folder whose names end so.
    std::vector<std::string> files(const std::string &folder, const std::string &ending) const;

    testing_board::BoardTree tree_;
    std::string relay_; // BLErelay, started before the program when set; its log in /tmp
    std::unique_ptr<sim_phone::BoardProgram> program_;
    sim_phone::FlightOptions options_;
    sim_phone::FlightReport report_;
};

constexpr int kLanded = sim_phone::flying::landed, kTakingOff = sim_phone::flying::taking_off,
              kHovering = sim_phone::flying::hovering, kFlying = sim_phone::flying::flying,
              kLanding = sim_phone::flying::landing, kEmergency = sim_phone::flying::emergency,
              kInit = sim_phone::flying::init;
// Hovering, or flying while no piloting is asked, throughout.
bool airborne(const std::vector<int> &states);
