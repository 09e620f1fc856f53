// The phone's flight script: one command a line, '#' starts a comment. Parsed whole before
// the flight, so that a mistake is reported before anything flies.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "qxcommands/qxcommands.h"

namespace sim_phone
{

// Writes one setting command of the given value (a float or a 0/1 byte as the setting takes).
using SettingGenerator = eQXCOMMANDS_ERROR (*)(uint8_t *, int32_t, int32_t *, double);

struct Step {
    enum class Kind {
        takeoff,
        land,
        emergency,
        flat_trim,
        hover,
        pcmd,
        flip,
        wait,
        rest,
        silence,
        garbage,
        setting,
        fault,
        expect
    };
    Kind kind;
    std::string text; // the line as written, for the status line and errors
    double seconds = 0;
    int8_t roll = 0, pitch = 0, yaw = 0, gaz = 0;
    int32_t value = 0; // flip direction, flying state (wait, expect), a fault on (1) or off (0)
    std::string fault; // a fault of the simulated board, by its name
    double setting = 0;
    SettingGenerator generator = nullptr;
};

// The flying states the phone sees.
namespace flying
{
constexpr int landed = 0, taking_off = 1, hovering = 2, flying = 3, landing = 4, emergency = 5,
              rolling = 6, init = 7;
} // namespace flying

// The flying states the phone sees, by name ("landed", "hovering", ...); -1 for none.
int flying_state_named(const std::string &name);
const char *flying_state_name(int state);

// Every step, or an empty list with error set to "line N: ...".
std::vector<Step> parse_script(std::istream &in, std::string &error);
// What a script may say: every command with its arguments, the settings and the faults.
std::string script_help();
// Flat trim, take-off, hover, a quarter turn, forward, a climb to the ceiling, a flip, hover,
// land.
extern const char *const default_script;

} // namespace sim_phone
