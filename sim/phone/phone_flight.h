// The scripted phone: stands in for the BLE relay on the control channel (it reports a phone)
// and for the phone on the local link, flies a script step by step, prints a status line a
// second and ends with what the flight showed.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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
};

struct StepReport {
    std::string text;
    std::vector<int> states;      // flying states heard during the step, repeats folded
    double settled_height_m = -1; // hover steps: the mean height once settled, airborne
    double lowest_m = 1e9, highest_m = -1e9;
    double last_m = -1; // the height at the step's end
    double started_plant_s = -1; // the board's time when the step began, -1 when unknown
};

struct FlightReport {
    std::string failure; // empty when the script was flown
    std::vector<int> states;
    std::vector<StepReport> steps;
    double largest_hover_error_m = 0;
    double flight_time_s = 0;
    int acked_sent = 0, acked = 0;
    // The phone's date and time, sent at each connection as a phone sends them, and the
    // drone's last answers.
    std::string date_sent, time_sent, date_heard, time_heard;
    long long clock_set_s = -1; // the board's record of the last clock setting, -1 for none
    uint32_t defective_sensors = 0; // sensors the drone last said defective, by bit
};

FlightReport fly(const std::vector<Step> &steps, const FlightOptions &options);
// The summary lines of a report.
std::string summary(const FlightReport &report);
// The take-off height the engine is configured for, from the board's /etc/nimbral (the
// variant's selection of the common set); fallback when it cannot be read.
double configured_takeoff_height(const std::string &board_root, const std::string &variant,
                                 double fallback);

} // namespace sim_phone
