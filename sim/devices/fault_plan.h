// The faults a script asks of the simulated board, each at its instant of the plant's time, as
// the board's fault file holds them: written whole by the phone (aside, then renamed), read by
// the board before every substep. One line each, MS being the plant's time in milliseconds:
//   "MS NAME on", "MS NAME off"  the fault switched so that the board's line of MS shows it:
//                                it is in force from the substep that ends at MS on
//   "hold MS"                    the plant takes no substep that ends at MS or later until a
//                                later plan lets it: the phone is still to say what happens there
// Switches apply in the order written; a fault switched on twice stays on once.
#pragma once

#include <string>
#include <vector>

namespace sim_devices
{

struct FaultSwitch {
    long long at_ms;
    std::string name;
    bool on;
};

struct FaultPlan {
    std::vector<FaultSwitch> switches;
    long long hold_ms = -1; // none

    // The faults on at the end of the substep that ends at at_ms, in the order switched on.
    std::vector<std::string> on_at(long long at_ms) const;
    // The first switch after at_ms; -1 when there is none.
    long long next_switch_after(long long at_ms) const;
};

std::string fault_plan_text(const FaultPlan &plan);
// The plan of a fault file's text; lines that are none of the above are left out.
FaultPlan parse_fault_plan(const std::string &text);

} // namespace sim_devices
