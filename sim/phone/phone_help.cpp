/*
 * Builds the help text of the scripted phone by joining three parts: a fixed account of how a
 * flight is run and judged, the list of script commands, and the default script. The last two come
 * through phone_script.h, so only the fixed account is worded here.
 */
#include "phone_help.h"

#include "phone_script.h"

namespace sim_phone
{

namespace
{

// A raw string, printed as it stands: its line breaks and indents are the output's. The limits it
// tells (2 m/s, 60 degrees, 0.2 s, 60 s) are plain text, tied to no constant, so a change of the
// verdict has to be carried over by hand. It ends in a colon and a newline because the command
// list follows directly.
const char *const how_flown = R"(usage: scripts/run [--ble] [--script FILE]
       scripts/run --help
Flies the flight program on the simulated board with a scripted phone, one status line a
second, then tells what the flight showed. It exits non-zero, naming the cause and its time,
when the flight failed: the program did not start or ended, a state never came, a command
was never acknowledged, or the flight's verdict (below). With --script FILE it flies that
script, else the default one; with --ble the phone flies through BLErelay over a simulated
radio. The outputs land in build/run/out: the program's log, the plant's trajectory (CSV) and
its plot (PNG), and the flight log as CSV; with --ble also the relay's log and the radio's
capture of the relay's HCI traffic (radio.btsnoop, for tshark).

The verdict: any emergency or emergency landing the script did not ask for, any alert (the
engine's fly-away, too-much-angle and battery-shutdown alerts in the program's log included),
any defective sensor, or a crash fails the flight. A crash, judged on every sample of the
plant (200 a second of its time) in every flying state: the body on the floor while the drone
says it hovers or flies (and still says so 0.2 s later: it tells a landing only once it has
felt the floor), a touch-down faster than 2 m/s (the speed the body hit the floor with), or
tilted beyond 60 degrees while not lying still (a flip may turn it over for 2 s). Causes are
told in the plant's time, the wall's beside. A fall the script asked for ("emergency") is no
crash until the body lies still on the floor with its rotors stopped, or until the next
"takeoff". A fault script says what it expects from its place on: "expect emergency" (alerts,
defective sensors and a crash are then the fault's outcome, the crash until the body lies
still or the next take-off, and an emergency or an emergency landing the engine makes itself
must come) or "expect landed" (alerts and defective sensors may bring the drone down; it must
land, with no emergency and no crash, a hard touch-down included). An expectation met ends at
the next take-off. Every wait for the drone counts the plant's time: a loaded host slows the
flight, and only a plant that stands still for 60 s of the host's time ends it. Numbers are
decimal (no exponent, no hexadecimal).

A script says one command a line ('#' starts a comment):
)";

} // namespace

std::string phone_help()
{
    // The order matters to the compiler too: how_flown is a bare char pointer, and the sum works
    // because script_help() gives a string to join it to.
    return how_flown + script_help() + "\nThe default script:\n" + default_script;
}

} // namespace sim_phone
