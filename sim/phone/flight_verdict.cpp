#include "flight_verdict.h"

#include <cmath>
#include <cstdio>

#include "phone_script.h"

namespace sim_phone
{

namespace
{

std::string at(double t, const std::string &what)
{
    char time[32];
    snprintf(time, sizeof time, "%.1f s: ", t);
    return time + what;
}

bool airborne(int state)
{
    return state == flying::hovering || state == flying::flying;
}

} // namespace

const char *alert_state_name(int alert_state)
{
    static const char *const names[] = {"none", "user emergency", "cut out", "battery critical",
                                        "battery low"};
    return alert_state >= 0 && alert_state < 5 ? names[alert_state] : "unknown alert";
}

const char *sensor_name(int sensor)
{
    static const char *const names[] = {"IMU",          "barometer", "ultrasound",
                                        "GPS",          "magnetometer", "vertical camera"};
    return sensor >= 0 && sensor < 6 ? names[sensor] : "unknown sensor";
}

double tilt_deg(double roll, double pitch)
{
    double c = std::cos(roll) * std::cos(pitch);
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * 180 / M_PI;
}

void FlightVerdict::state(double t, int flying_state)
{
    previous_state_ = state_;
    state_ = flying_state;
    if (flying_state == flying::emergency) {
        if (expect_emergency_)
            emergency_since_expected_ = true;
        else if (!emergency_asked_)
            fail(t, "an emergency the script did not ask for");
    }
    bool landing = previous_state_ >= flying::taking_off && previous_state_ <= flying::landing;
    if (flying_state == flying::landed && landing && expect_landed_)
        landed_since_expected_ = true;
}

void FlightVerdict::alert(double t, int alert_state)
{
    if (alert_state == alert_) // sent again with every list of states
        return;
    alert_ = alert_state;
    if (alert_state == 0)
        return;
    std::string what = std::string("alert ") + alert_state_name(alert_state);
    alerts_.push_back(at(t, what));
    bool asked = alert_state == 1 && emergency_asked_;
    if (!asked && !expect_emergency_ && !expect_landed_)
        fail(t, what);
}

void FlightVerdict::sensor(double t, int sensor, int state)
{
    if (state != 0 || sensor < 0 || sensor >= 32 || (defective_ >> sensor & 1u))
        return;
    defective_ |= 1u << sensor;
    std::string what = std::string("defective sensor: ") + sensor_name(sensor);
    sensors_.push_back(at(t, what));
    if (!expect_emergency_ && !expect_landed_)
        fail(t, what);
}

void FlightVerdict::plant(double t, const PlantState &sample)
{
    plant_s_ = sample.time_s;
    if (flip_pending_) {
        flip_until_s_ = plant_s_ + flip_turn_s;
        flip_pending_ = false;
    }
    if (!airborne(state_) || expect_emergency_)
        return;
    char what[160];
    const char *said = flying_state_name(state_);
    double tilt = tilt_deg(sample.roll, sample.pitch);
    if (sample.contact != 0)
        snprintf(what, sizeof what,
                 "crash: the body on the floor while the drone says %s (plant time %.1f s)", said,
                 plant_s_);
    else if (tilt > tilt_limit_deg && plant_s_ > flip_until_s_)
        snprintf(what, sizeof what,
                 "crash: the body tilted %.0f deg while the drone says %s (plant time %.1f s)",
                 tilt, said, plant_s_);
    else
        return;
    fail(t, what);
}

void FlightVerdict::emergency_asked(double) { emergency_asked_ = true; }

// From the next sample on: the last one may be older than the request.
void FlightVerdict::flip_asked(double) { flip_pending_ = true; }

void FlightVerdict::expect(double, Expected what)
{
    (what == Expected::emergency ? expect_emergency_ : expect_landed_) = true;
}

void FlightVerdict::finish(double t)
{
    if (expect_emergency_ && !emergency_since_expected_)
        fail(t, "the script expects an emergency, and none came");
    if (expect_landed_ && !landed_since_expected_)
        fail(t, "the script expects a landing, and the drone did not land");
}

void FlightVerdict::fail(double t, const std::string &why)
{
    if (failure_.empty())
        failure_ = at(t, why);
}

} // namespace sim_phone
