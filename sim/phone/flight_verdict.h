// A flight judged as a pilot would, from everything heard and seen rather than from samples:
// every flying state, alert and sensor state the drone sent, as it came, and every plant sample
// of the board. The first fault fails the flight, named with its time: an emergency the script
// did not ask for, an alert, a defective sensor, or a crash (the body on the floor or tilted
// beyond 60 degrees while the drone says it hovers or flies). A script that expects the fault's
// outcome says so from its place on, and then passes only when that outcome came.
#pragma once

#include <string>
#include <vector>

#include "board_watch.h"

namespace sim_phone
{

enum class Expected {
    emergency, // alerts, defective sensors, a crash and the emergency are the outcome
    landed,    // alerts and defective sensors lead to a landing, with no emergency nor crash
};

class FlightVerdict
{
  public:
    static constexpr double tilt_limit_deg = 60;
    // A flip turns the body over: the tilt is no crash for this long of the plant's time.
    static constexpr double flip_turn_s = 2;

    // t: the flight's time in seconds, as for every call below.
    void state(double t, int flying_state);
    void alert(double t, int alert_state);
    void sensor(double t, int sensor, int state);
    void plant(double t, const PlantState &sample);
    // The script asks for an emergency, and so for the user-emergency alert with it.
    void emergency_asked(double t);
    void flip_asked(double t);
    void expect(double t, Expected what);
    // The flight is over: an expectation not met fails it.
    void finish(double t);
    // Anything else that ends the flight (the program gone, a state never reached, ...).
    void fail(double t, const std::string &why);

    // "12.3 s: ..." for the first fault; empty while there is none.
    const std::string &failure() const { return failure_; }
    // Every alert and defective sensor heard, "12.3 s: battery low".
    const std::vector<std::string> &alerts() const { return alerts_; }
    const std::vector<std::string> &sensors() const { return sensors_; }

  private:
    std::string failure_;
    std::vector<std::string> alerts_, sensors_;
    int state_ = -1, previous_state_ = -1;
    int alert_ = 0;
    unsigned defective_ = 0; // a bit a sensor
    bool emergency_asked_ = false;
    bool expect_emergency_ = false, expect_landed_ = false;
    bool emergency_since_expected_ = false, landed_since_expected_ = false;
    double plant_s_ = -1;       // the last sample's plant time
    double flip_until_s_ = -1;  // in the plant's time
    bool flip_pending_ = false; // asked: the turn's time starts at the next sample
};

const char *alert_state_name(int alert_state);
const char *sensor_name(int sensor);
// The tilt of the body from the vertical, in degrees, from its roll and pitch (rad).
double tilt_deg(double roll, double pitch);

} // namespace sim_phone
