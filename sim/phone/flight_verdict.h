// A flight judged as a pilot would, from everything heard and seen rather than from samples:
// every flying state, alert and sensor state the drone sent, as it came, the engine's alerts and
// control states in its log, and every plant sample of the board. The first fault fails the
// flight, named with its time: an emergency or an emergency landing the script did not ask for,
// an alert, a defective sensor, or a crash in any state (the body on the floor while the drone
// says it hovers or flies, a touch-down harder than a landing's, or tilted beyond 60 degrees
// outside a flip). A script that expects the fault's outcome says so from its place on, and then
// passes only when that outcome came. A fall the script asked for or expects is no crash until
// the body lies still on the floor with its rotors stopped, or until the next take-off: every
// later flight is judged as any other.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board_watch.h"

namespace sim_phone
{

enum class Expected {
    // Alerts, defective sensors, a crash and an emergency, or an emergency landing the engine
    // makes itself, are the outcome.
    emergency,
    landed, // alerts and defective sensors lead to a landing, with no emergency nor crash
};

// A time of the flight: the plant's (s; -1 before its first sample) and the host's (s since the
// flight's start).
struct When {
    double plant_s;
    double wall_s;
};

class FlightVerdict
{
  public:
    static constexpr double tilt_limit_deg = 60;
    // A flip turns the body over: the tilt is no crash for this long of the plant's time.
    static constexpr double flip_turn_s = 2;
    // Twice the fast landing's descent: a body that hit the floor faster than this fell onto it.
    static constexpr double touch_down_limit_m_s = 2;
    // The body lies still this long of the plant's time, its rotors stopped: a fall is over.
    static constexpr double still_s = 0.2;
    static constexpr double stopped_rpm = 100; // no thrust to speak of
    // A drone coming down without its height (an emergency landing) says it lands only once it
    // has felt the floor: the engine looks for the touch-down's jolt in its last 20 samples
    // (0.1 s), and the state then travels to the phone. The body on the floor while the drone
    // says it hovers or flies is a crash when the drone still says so this long of the plant's
    // time after the contact.
    static constexpr double floor_noticed_s = 0.2;

    void state(When t, int flying_state);
    void alert(When t, int alert_state);
    // An alert of the engine that the drone does not send to the phone (a fly-away, too much
    // angle, the battery's shutdown), heard in the program's log by its name.
    void engine_alert(When t, const std::string &name);
    // A control state the engine entered, by the name its log gives ("emergencyLanding", ...).
    void control_state(When t, const std::string &name);
    // A sensor's state; in_state_list when it came in the answer to a request for every state,
    // where a defect known already is told again.
    void sensor(When t, int sensor, int state, bool in_state_list = false);
    void plant(double wall_s, const PlantState &sample);
    // The phone's link cut (a silence) and back: the last state heard may be stale meanwhile.
    void link_cut(bool cut);
    // The script asks for an emergency, and so for the user-emergency alert with it.
    void emergency_asked();
    // The script asks for a take-off: a new flight, judged as any other.
    void take_off_asked();
    void flip_asked();
    void expect(Expected what);
    // The flight is over: an expectation not met fails it.
    void finish(When t);
    // Anything else that ends the flight (the program gone, a state never reached, ...).
    void fail(When t, const std::string &why);

    // "plant 12.34 s (wall 14.0 s): ..." for the first fault; empty while there is none.
    const std::string &failure() const { return failure_; }
    // Every alert and defect as it happened, "plant 12.34 s (wall 14.0 s): alert battery low".
    const std::vector<std::string> &alerts() const { return alerts_; }
    const std::vector<std::string> &sensors() const { return sensors_; }

  private:
    void heard_alert(When t, const std::string &what, bool asked);
    bool unasked_outcome() const { return !expect_emergency_ && !expect_landed_; }
    // While a fall the script asked for or expects goes on, its crash is no fault: false once
    // the body has come to rest after it.
    bool falling(const PlantState &sample);
    void judge_crash(double wall_s, const PlantState &sample, bool touch_down);

    std::string failure_;
    std::vector<std::string> alerts_, sensors_;
    int state_ = -1, previous_state_ = -1;
    int alert_ = 0;
    unsigned defective_ = 0; // a bit a sensor
    bool emergency_asked_ = false;
    bool expect_emergency_ = false, expect_landed_ = false;
    bool emergency_since_expected_ = false, landed_since_expected_ = false;
    bool link_cut_ = false;
    bool crash_checks_off_ = false; // an asked or expected fall, until it is over
    double still_since_s_ = -1;     // the body at rest since, its rotors stopped (plant time)
    int impacts_ = -1;              // the floor contacts begun by the last sample
    // A floor contact while the drone said it was airborne, until it says otherwise.
    std::optional<When> floor_since_;
    std::string floor_said_;
    double plant_s_ = -1;       // the last sample's plant time
    double flip_until_s_ = -1;  // in the plant's time
    bool flip_pending_ = false; // asked: the turn's time starts at the next sample
};

// "plant 12.34 s (wall 14.0 s): " before what.
std::string at(When t, const std::string &what);
const char *alert_state_name(int alert_state);
const char *sensor_name(int sensor);
// The tilt of the body from the vertical, in degrees, from its roll and pitch (rad).
double tilt_deg(double roll, double pitch);
// The body at rest on the floor: touching it, its speed and turn next to nothing.
bool at_rest(const PlantState &sample);
// The control state an engine's log line says it entered ("Hovering" for "Hovering state
// entry", "Flip" for "Flip entry, estimated duration ..."); empty for any other line, the
// estimators' states and the registry's entries among them.
std::string control_state_entered(const std::string &log_line);

} // namespace sim_phone
