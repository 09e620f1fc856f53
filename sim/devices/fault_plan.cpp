/*
 * Turns a fault plan into line text and back, and tells which faults are on at an instant and when
 * the next switch comes. Both queries scan the whole list, so the switches need not be sorted by
 * time; parsing keeps them in the order of their lines.
 */
#include "fault_plan.h"

#include <algorithm>
#include <sstream>

namespace sim_devices
{

std::vector<std::string> FaultPlan::on_at(long long at_ms) const
{
    // Replayed in list order, not time order: after "5 a on" then "3 a off", a is off at 5. A
    // fault switched off and on again moves to the end.
    std::vector<std::string> on;
    for (const FaultSwitch &s : switches) {
        if (s.at_ms > at_ms)
            continue;
        auto found = std::find(on.begin(), on.end(), s.name);
        if (s.on && found == on.end())
            on.push_back(s.name);
        else if (!s.on && found != on.end())
            on.erase(found);
    }
    return on;
}

long long FaultPlan::next_switch_after(long long at_ms) const
{
    long long next = -1;
    for (const FaultSwitch &s : switches)
        if (s.at_ms > at_ms && (next < 0 || s.at_ms < next))
            next = s.at_ms;
    return next;
}

std::string fault_plan_text(const FaultPlan &plan)
{
    std::ostringstream text;
    if (plan.hold_ms >= 0)
        text << "hold " << plan.hold_ms << '\n';
    for (const FaultSwitch &s : plan.switches)
        text << s.at_ms << ' ' << s.name << (s.on ? " on" : " off") << '\n';
    return text.str();
}

FaultPlan parse_fault_plan(const std::string &text)
{
    FaultPlan plan;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first, name, state, rest;
        words >> first;
        long long ms = -1;
        if (first == "hold") {
            if (words >> ms && ms >= 0 && !(words >> rest))
                plan.hold_ms = ms;
            continue;
        }
        // "12x" yields 12 but leaves the stream short of its end, so eof() rejects the line.
        std::istringstream number(first);
        if (!(number >> ms) || !number.eof() || ms < 0 || !(words >> name >> state) ||
            (state != "on" && state != "off") || words >> rest)
            continue;
        plan.switches.push_back({ms, name, state == "on"});
    }
    return plan;
}

} // namespace sim_devices
