// The scripted phone: stands in for the BLE relay on the control channel (it reports a phone)
// and for the phone on the local link, flies a script step by step, prints a status line a
// second and ends with what the flight showed, judged from everything heard and seen.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "board_watch.h"
#include "phone_script.h"

namespace sim_phone
{

struct FlightOptions {
    std::string board_root;
    std::string trajectory_csv;
    double takeoff_height_m = 1.0;
    FILE *status = nullptr; // the status lines; none when null
    // False once the program has ended.
    std::function<bool()> program_running = [] { return true; };
    // The program's output so far from the given byte on, for the commands it refused and the
    // engine's states; none when unset.
    std::function<std::string(size_t from)> program_log;
    // Over the relay: true once the relay has told the program of the phone, which then talks
    // to the radio's bridge ports. Unset, the flight plays the relay's control channel itself.
    std::function<bool()> relay_reported_phone;
    int link_port = 6000;  // where the phone's datagrams go
    int phone_port = 4000; // where the phone hears
};

struct StepReport {
    std::string text;
    std::vector<int> states;      // flying states heard during the step, repeats folded
    double settled_height_m = -1; // hover steps: the mean height once settled, airborne
    double lowest_m = 1e9, highest_m = -1e9;
    double last_m = -1; // the height at the step's end
    // The board's time at the step's start and end (s, -1 before the board's first line).
    double begin_s = -1, end_s = -1;
    double wall_begin_s = 0, wall_end_s = 0; // the host's time since the flight's start
};

// A control state the engine said it entered ("Hovering state entry"), at the board's time
// the phone read the line (at most a tick of its own after the engine wrote it).
struct ControlState {
    double time_s;
    std::string name; // "Hovering", "Flying", "Flip", ...
};

// A moment of the flight on the plant's clock, as the plot draws it.
struct Moment {
    double plant_s;
    int state;        // a flying state heard; -1 for a step
    std::string step; // the step begun
};

// The body's first floor contact after a time in the air.
struct TouchDown {
    double plant_s;
    double speed_m_s; // downward, just before the floor pushed back: the impact's
};

// A flip's loss of height: from the body's height when it was asked to the lowest before it
// climbed back.
struct FlipHeight {
    double plant_s; // asked
    double start_m, lowest_m;
};

struct FlightReport {
    std::string failure;        // "plant 12.34 s (wall 14.0 s): what failed"; empty when it passed
    bool program_ended = false; // it ended, or never started, before the flight's end
    std::vector<int> states;    // heard by the phone, repeats folded
    std::vector<int> engine_states; // in the flight logs, repeats folded
    std::vector<StepReport> steps;
    std::vector<PlantState> samples; // every sample of the board's trace, in order
    std::vector<TouchDown> touch_downs;
    std::vector<FlipHeight> flips;
    std::vector<ControlState> control_states; // from the program's log
    std::vector<Moment> moments;
    std::vector<std::string> refused;         // commands refused or clamped
    std::vector<std::string> alerts, sensors; // "plant 12.34 s (wall 14.0 s): ..." as heard
    // Against the height the engine was asked to hold, a flip's recovery left out.
    double largest_hover_error_m = 0;
    double held_height_m = -1;  // that height, at the largest error
    std::string error_step;     // the step of the largest error
    double largest_drift_m = 0; // while hovering, from where the hover settled
    std::string drift_step;     // the step of the largest drift
    double flight_time_s = 0;   // in the air, on the plant's clock
    // The max altitude the drone last told (m; 0 before), the largest height above it and when.
    double ceiling_m = 0, above_ceiling_m = 0, above_ceiling_at_s = -1;
    // The plant's time run from its first sample to its last; the host's from the first sample
    // to the flight's end.
    double plant_time_s = 0, wall_time_s = 0;
    double plant_end_s = 0; // the last sample's plant time
    // Waits of the host's time with no sample, a second or longer: their count, their sum, the
    // longest and the plant time it began at.
    int stalls = 0;
    double stalled_s = 0, longest_stall_s = 0, longest_stall_at_s = -1;
    int acked_sent = 0, acked = 0;
    // The phone's date and time, sent at each connection as a phone sends them, and the
    // drone's last answers.
    std::string date_sent, time_sent, date_heard, time_heard;
    long long clock_set_s = -1; // the board's record of the last clock setting, -1 for none
};

FlightReport fly(const std::vector<Step> &steps, const FlightOptions &options);
// The summary lines of a report.
std::string summary(const FlightReport &report);
// The take-off height the engine is configured for, from the board's /etc/nimbral (the
// variant's selection of the common set); fallback when it cannot be read.
double configured_takeoff_height(const std::string &board_root, const std::string &variant,
                                 double fallback);

} // namespace sim_phone
