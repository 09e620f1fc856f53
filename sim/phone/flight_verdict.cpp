/*
 * Turns what the drone says and what the plant does into one verdict: the first fault, kept as
 * text, beside the lists of alerts and defects. The event methods store the latest states and
 * requests, and plant() weighs each sample against them, passing it through falling() before
 * judge_crash(). All of it shares plain members without a lock, so callers must take turns.
 * finish() comes after the last event, as unmet expectations and a floor contact still pending
 * become faults there.
 */
#include "flight_verdict.h"

#include <cmath>
#include <cstdio>
#include <regex>

#include "phone_script.h"

namespace sim_phone
{

namespace
{

bool airborne(int state)
{
    return state == flying::hovering || state == flying::flying;
}

// The engine's control state of an emergency landing (a fly-away, the link lost too long, the
// barometer defective).
constexpr const char *emergency_landing = "emergencyLanding";

constexpr double still_m_s = 0.05;
constexpr double still_rad_s = 0.1;

bool rotors_stopped(const PlantState &s)
{
    for (double rpm : s.rpm)
        if (std::fabs(rpm) >= FlightVerdict::stopped_rpm)
            return false;
    return true;
}

} // namespace

std::string at(When t, const std::string &what)
{
    char time[64];
    // Zero is a real sample's time; only a negative one means that none has come.
    if (t.plant_s >= 0)
        snprintf(time, sizeof time, "plant %.2f s (wall %.1f s): ", t.plant_s, t.wall_s);
    else
        snprintf(time, sizeof time, "wall %.1f s (before the plant's first sample): ", t.wall_s);
    return time + what;
}

// The table follows the alert numbers: alert() relies on 0 for none and 1 for the user emergency.
const char *alert_state_name(int alert_state)
{
    static const char *const names[] = {"none", "user emergency", "cut out", "battery critical",
                                        "battery low"};
    return alert_state >= 0 && alert_state < 5 ? names[alert_state] : "unknown alert";
}

const char *sensor_name(int sensor)
{
    static const char *const names[] = {"IMU", "barometer",    "ultrasound",
                                        "GPS", "magnetometer", "vertical camera"};
    return sensor >= 0 && sensor < 6 ? names[sensor] : "unknown sensor";
}

double tilt_deg(double roll, double pitch)
{
    // The cosine of the angle between the body's axis and the vertical: roll and pitch of 45
    // degrees each give 0.5, a tilt of 60 degrees.
    double c = std::cos(roll) * std::cos(pitch);
    // Rounding can push the product just past 1, where acos gives NaN; hence the clamp.
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * 180 / M_PI;
}

bool at_rest(const PlantState &s)
{
    // Without the contact, a steady hover would pass for rest.
    return s.contact != 0 && s.speed_m_s < still_m_s && s.rate_rad_s < still_rad_s;
}

void FlightVerdict::state(When t, int flying_state)
{
    previous_state_ = state_;
    state_ = flying_state;
    // A landing state heard in time clears the pending floor contact before judge_crash() makes it
    // a crash.
    if (!airborne(flying_state))
        floor_since_.reset();
    if (flying_state == flying::emergency) {
        if (expect_emergency_)
            emergency_since_expected_ = true;
        else if (!emergency_asked_)
            fail(t, "an emergency the script did not ask for");
    }
    // A landed state counts only straight after a state of flight: heard first, with -1 before it,
    // it meets no expectation.
    bool landing = previous_state_ >= flying::taking_off && previous_state_ <= flying::landing;
    if (flying_state == flying::landed && landing && expect_landed_)
        landed_since_expected_ = true;
}

void FlightVerdict::alert(When t, int alert_state)
{
    if (alert_state == alert_) // sent again with every list of states
        return;
    // Storing 0 as well lets an alert that went away and came back be recorded again.
    alert_ = alert_state;
    if (alert_state == 0)
        return;
    heard_alert(t, std::string("alert ") + alert_state_name(alert_state),
                alert_state == 1 && emergency_asked_);
}

void FlightVerdict::engine_alert(When t, const std::string &name)
{
    heard_alert(t, "alert " + name + " (in the program's log)", false);
}

void FlightVerdict::heard_alert(When t, const std::string &what, bool asked)
{
    // Recorded even when asked for or expected, so that the report still lists it.
    alerts_.push_back(at(t, what));
    if (!asked && unasked_outcome())
        fail(t, what);
}

void FlightVerdict::control_state(When t, const std::string &name)
{
    if (name != emergency_landing)
        return;
    // An expected landing excuses this too, whereas state() excuses the emergency state only when
    // it was asked for or expected.
    if (expect_emergency_)
        emergency_since_expected_ = true;
    else if (!emergency_asked_ && unasked_outcome())
        fail(t, "an emergency landing the script did not ask for");
}

void FlightVerdict::sensor(When t, int sensor, int state, bool in_state_list)
{
    // The mask has a bit for 0 to 31; a shift by more would be undefined.
    if (sensor < 0 || sensor >= 32)
        return;
    const unsigned bit = 1u << sensor;
    const bool known = (defective_ & bit) != 0;
    // State 0 is the defect; any other clears the bit, so a sensor that recovers and fails again
    // is told anew, even in a list.
    defective_ = state == 0 ? defective_ | bit : defective_ & ~bit;
    if (state != 0 || (known && in_state_list))
        return;
    std::string what = std::string("defective sensor: ") + sensor_name(sensor);
    sensors_.push_back(at(t, what));
    if (unasked_outcome())
        fail(t, what);
}

void FlightVerdict::plant(double wall_s, const PlantState &sample)
{
    plant_s_ = sample.time_s;
    if (flip_pending_) {
        // With the next sample at plant 12.3 s, tilt is excused up to 14.3 s.
        flip_until_s_ = plant_s_ + flip_turn_s;
        flip_pending_ = false;
    }
    // A program started again counts its contacts from none.
    const bool touch_down = impacts_ >= 0 && sample.impacts > impacts_;
    // Kept up to date during an excused fall too, or its contacts would count as a new touch-down
    // afterwards.
    impacts_ = sample.impacts;
    if (falling(sample)) {
        floor_since_.reset();
        return;
    }
    judge_crash(wall_s, sample, touch_down);
}

bool FlightVerdict::falling(const PlantState &sample)
{
    if (!crash_checks_off_)
        return false;
    // Expected, the fall begins with its outcome; asked, at once.
    const bool fell = emergency_asked_ || emergency_since_expected_;
    // Any movement, or a rotor still turning, starts the rest time over.
    if (!fell || !at_rest(sample) || !rotors_stopped(sample))
        still_since_s_ = -1;
    else if (still_since_s_ < 0)
        still_since_s_ = plant_s_;
    if (still_since_s_ >= 0 && plant_s_ - still_since_s_ >= still_s)
        crash_checks_off_ = false;
    return crash_checks_off_;
}

void FlightVerdict::judge_crash(double wall_s, const PlantState &sample, bool touch_down)
{
    // Lifting off again does not clear a pending contact, so a bounce still counts. The fault
    // carries the contact's time and words, not this sample's.
    if (floor_since_ && plant_s_ - floor_since_->plant_s >= floor_noticed_s) {
        fail(*floor_since_, floor_said_);
        floor_since_.reset();
    }
    char said[96];
    snprintf(said, sizeof said,
             link_cut_ ? "the drone was last heard %s, before the link was cut"
                       : "the drone says %s",
             flying_state_name(state_));
    char what[224];
    double tilt = tilt_deg(sample.roll, sample.pitch);
    // Judged first and in any state, even with the link cut: 2.0 m/s passes, 2.1 fails.
    if (touch_down && sample.impact_m_s > touch_down_limit_m_s) {
        snprintf(what, sizeof what, "crash: a touch-down at %.1f m/s while %s", sample.impact_m_s,
                 said);
    } else if (sample.contact != 0 && airborne(state_) && !link_cut_) {
        if (!floor_since_) {
            floor_since_ = When{plant_s_, wall_s};
            floor_said_ = std::string("crash: the body on the floor while ") + said;
        }
        // The tilt is not judged while the contact waits for its outcome.
        return;
    } else if (tilt > tilt_limit_deg && plant_s_ > flip_until_s_ && !at_rest(sample)) {
        // Lying still, the body shows how an earlier fall left it.
        snprintf(what, sizeof what, "crash: the body tilted %.0f deg while %s", tilt, said);
    } else
        return;
    fail({plant_s_, wall_s}, what);
}

void FlightVerdict::link_cut(bool cut)
{
    // While cut, no new floor contact is held against the drone, but a hard touch-down or a tilt
    // still is.
    link_cut_ = cut;
}

void FlightVerdict::emergency_asked()
{
    emergency_asked_ = true;
    crash_checks_off_ = true;
}

// An expectation met is spent: the new flight's alerts and defects are its own.
void FlightVerdict::take_off_asked()
{
    emergency_asked_ = false;
    crash_checks_off_ = false;
    // An expectation not yet met outlives the take-off, so that finish() can still fail it.
    if (emergency_since_expected_)
        expect_emergency_ = emergency_since_expected_ = false;
    if (landed_since_expected_)
        expect_landed_ = landed_since_expected_ = false;
}

// From the next sample on: the last one may be older than the request.
void FlightVerdict::flip_asked()
{
    flip_pending_ = true;
}

void FlightVerdict::expect(Expected what)
{
    (what == Expected::emergency ? expect_emergency_ : expect_landed_) = true;
    // The crash may come before the emergency it causes, so the checks go off now. falling()
    // counts rest only after that emergency, or a drone waiting on the floor would turn them back
    // on.
    if (what == Expected::emergency)
        crash_checks_off_ = true;
}

void FlightVerdict::finish(When t)
{
    // No time is left for the drone to correct itself, so a contact younger than floor_noticed_s
    // fails as well.
    if (floor_since_)
        fail(*floor_since_, floor_said_);
    if (expect_emergency_ && !emergency_since_expected_)
        fail(t, "the script expects an emergency, and none came");
    if (expect_landed_ && !landed_since_expected_)
        fail(t, "the script expects a landing, and the drone did not land");
}

void FlightVerdict::fail(When t, const std::string &why)
{
    // Later faults are often consequences of the first, which therefore stays.
    if (failure_.empty())
        failure_ = at(t, why);
}

std::string control_state_entered(const std::string &log_line)
{
    // The lazy name leaves an optional " state" out of the capture, and the ending demands a comma
    // or the line's end after "entry".
    static const std::regex entry(R"(nimbral: ([A-Za-z][A-Za-z_ ]*?)(?: state)? entry(?:,|$))");
    std::smatch m;
    if (!std::regex_search(log_line, m, entry) || m[1].str().find("estimator") != std::string::npos)
        return {};
    return m[1];
}

} // namespace sim_phone
