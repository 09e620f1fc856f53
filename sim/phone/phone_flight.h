// The scripted phone: stands in for the BLE relay on the control channel (it reports a phone)
// and for the phone on the local link, flies a script step by step, prints a status line a
// second and ends with what the flight showed.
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
    // Over the relay: true once the relay has told the program of the phone, which then talks
    // to the radio's bridge ports. Unset, the flight plays the relay's control channel itself.
    std::function<bool()> relay_reported_phone;
    int link_port = 6000;  // where the phone's datagrams go
    int phone_port = 4000; // where the phone hears
    // The program's output, watched for the engine's control-state entries; none when empty.
    std::string program_log;
};

// A control state the engine said it entered ("Hovering state entry"), at the board's time
// the phone read the line (at most a tick of its own after the engine wrote it).
struct EngineState {
    double time_s;
    std::string name; // "Hovering", "Flying", "Flip", ...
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

struct FlightReport {
    std::string failure; // empty when the script was flown
    std::vector<int> states;
    std::vector<StepReport> steps;
    std::vector<PlantState> samples; // every board line read, in order
    std::vector<EngineState> engine_states;
    double largest_hover_error_m = 0;
    double flight_time_s = 0;
    int acked_sent = 0, acked = 0;
};

FlightReport fly(const std::vector<Step> &steps, const FlightOptions &options);
// The summary lines of a report.
std::string summary(const FlightReport &report);
// The take-off height the engine is configured for, from the board's /etc/nimbral (the
// variant's selection of the common set); fallback when it cannot be read.
double configured_takeoff_height(const std::string &board_root, const std::string &variant,
                                 double fallback);

} // namespace sim_phone
