#include "flight_verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "phone_script.h"

namespace
{

using sim_phone::Expected;
using sim_phone::FlightVerdict;
using sim_phone::PlantState;
using sim_phone::When;
namespace flying = sim_phone::flying;

constexpr double wall_lag_s = 1.5; // the host's time runs ahead of the plant's here
constexpr double step_s = 0.005;   // the board's trace: a sample every 5 ms of the plant's time
constexpr double deg = M_PI / 180;

When at(double t)
{
    return {t, t + wall_lag_s};
}

// The floor contacts as the plant counts them, over every sample in order: a contact begun
// counts one, with the speed the body came down at on the sample before (a pose may give its
// own).
class Floor
{
  public:
    PlantState seen(PlantState s)
    {
        if (s.contact != 0 && !contact_) {
            impacts_++;
            impact_m_s_ = s.impact_m_s > 0 ? s.impact_m_s : down_m_s_;
        }
        contact_ = s.contact != 0;
        down_m_s_ = std::fmax(0, -s.climb_m_s);
        s.impacts = impacts_;
        s.impact_m_s = impact_m_s_;
        return s;
    }

  private:
    bool contact_ = true;
    int impacts_ = 0;
    double impact_m_s_ = 0, down_m_s_ = 0;
};

// One thing heard or seen at its time, or a step of the script.
using Event = std::function<void(FlightVerdict &, Floor &)>;
using Events = std::vector<Event>;

Event heard(double t, int state)
{
    return [=](FlightVerdict &v, Floor &) { v.state(at(t), state); };
}
Event alert(double t, int alert_state)
{
    return [=](FlightVerdict &v, Floor &) { v.alert(at(t), alert_state); };
}
Event engine_alert(double t, const char *name)
{
    return [=](FlightVerdict &v, Floor &) { v.engine_alert(at(t), name); };
}
Event control(double t, const char *name)
{
    return [=](FlightVerdict &v, Floor &) { v.control_state(at(t), name); };
}
Event sensor(double t, int sensor, int state, bool in_list = false)
{
    return [=](FlightVerdict &v, Floor &) { v.sensor(at(t), sensor, state, in_list); };
}
Event emergency_asked()
{
    return [](FlightVerdict &v, Floor &) { v.emergency_asked(); };
}
Event flip_asked()
{
    return [](FlightVerdict &v, Floor &) { v.flip_asked(); };
}
Event expect(Expected what)
{
    return [=](FlightVerdict &v, Floor &) { v.expect(what); };
}
Event link_cut(bool cut)
{
    return [=](FlightVerdict &v, Floor &) { v.link_cut(cut); };
}

// The body at plant time t, as the board's trace gives it.
using Pose = std::function<PlantState(double t)>;

PlantState body(double height, double climb = 0, double pitch_deg = 0, double roll_deg = 0)
{
    PlantState s;
    s.contact = height <= 0.05 ? 1 : 0;
    s.height_m = std::fmax(height, 0.05);
    s.climb_m_s = climb;
    s.speed_m_s = std::fabs(climb);
    s.roll = roll_deg * deg;
    s.pitch = pitch_deg * deg;
    return s;
}

// Every sample of the plant from one time to another (end excluded), as the trace has them.
Events samples(double from, double to, const Pose &pose)
{
    Events events;
    for (int i = 0; from + i * step_s < to - 1e-9; i++) {
        const double t = from + i * step_s;
        PlantState s = pose(t);
        s.time_s = t;
        events.push_back(
            [=](FlightVerdict &v, Floor &floor) { v.plant(t + wall_lag_s, floor.seen(s)); });
    }
    return events;
}

Pose hovering_at(double height)
{
    return [=](double) { return body(height); };
}

// A descent at the given speed from a height at from, onto the floor, and at rest there once
// the floor has stopped it (in 20 ms).
Pose descent(double from, double height, double speed)
{
    return [=](double t) {
        const double h = height - speed * (t - from);
        const double on_floor_s = (0.05 - h) / speed;
        return h > 0.05 ? body(h, -speed) : on_floor_s < 0.02 ? body(0.05, -speed) : body(0);
    };
}

Events operator+(Events a, const Events &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// On the floor, take-off, hovering at 1 m from 6 s until 9 s.
Events took_off()
{
    return Events{heard(1, flying::landed)} + samples(4.5, 5, hovering_at(0)) +
           Events{heard(5, flying::taking_off)} + samples(5, 6, hovering_at(1)) +
           Events{heard(6, flying::hovering)} + samples(6, 9, hovering_at(1));
}

Events flight(const Events &after_take_off)
{
    return took_off() + after_take_off;
}

// Landing from 1 m at the landing's half a metre a second, landed on the floor at 11 s.
Events landing(double from = 9)
{
    return Events{heard(from, flying::landing)} + samples(from, from + 2, descent(from, 1, 0.5)) +
           Events{heard(from + 2, flying::landed)} + samples(from + 2, from + 3, hovering_at(0));
}

// The barometer found defective at 9 s, the engine's emergency landing at 1.6 m/s from 0.85 m
// while the drone says it hovers, on the floor at 9.60 s.
Events emergency_landing()
{
    return Events{expect(Expected::landed), sensor(9, 1, 0), control(9.1, "emergencyLanding")} +
           samples(9.1, 9.62, descent(9.1, 0.845, 1.6));
}

struct VerdictCase {
    const char *name;
    Events events;
    const char *failure; // the start of the failure; empty when the flight passes
};

void judge(const VerdictCase &c)
{
    SCOPED_TRACE(c.name);
    FlightVerdict verdict;
    Floor floor;
    for (const Event &event : c.events)
        event(verdict, floor);
    verdict.finish(at(20));
    const std::string expected = c.failure;
    if (expected.empty())
        EXPECT_EQ(verdict.failure(), "");
    else
        EXPECT_EQ(verdict.failure().substr(0, expected.size()), expected) << verdict.failure();
}

TEST(FlightVerdict, EveryPlantStepOfATrajectoryIsJudgedInEveryState)
{
    // A front flip: the pitch through a whole turn in half a second, a little lower meanwhile.
    const Pose flip = [](double t) {
        const double turn = std::fmin(1, (t - 9.1) / 0.5) * 360;
        const double c = std::cos(turn * deg), s = std::sin(turn * deg);
        // The board's Euler angles of the turned body wrap: roll 180 while upside down.
        return c >= 0 ? body(0.9, 0, std::asin(s) / deg) : body(0.9, 0, std::asin(s) / deg, 180);
    };
    const VerdictCase cases[] = {
        {"a normal landing", flight(landing()), ""},
        {"a flip",
         flight(Events{flip_asked()} + samples(9, 9.1, hovering_at(1)) + samples(9.1, 9.8, flip) +
                samples(9.8, 12, hovering_at(1))),
         ""},
        {"a 20 ms floor touch in hover",
         flight(samples(9, 9.5, hovering_at(1)) + samples(9.5, 9.52, hovering_at(0)) +
                samples(9.52, 10, hovering_at(1))),
         "plant 9.50 s (wall 11.0 s): crash: the body on the floor while the drone says hovering"},
        {"a 10 m/s floor contact in an emergency landing",
         flight(Events{expect(Expected::landed), sensor(9, 1, 0), control(9.1, "emergencyLanding"),
                       heard(9.1, flying::landing)} +
                samples(9.1, 9.6, descent(9.1, 4.02, 10))),
         "plant 9.50 s (wall 11.0 s): crash: a touch-down at 10.0 m/s while the drone says "
         "landing"},
        // Coming down without its height, the drone says it lands once it has felt the floor.
        {"an emergency landing told 20 ms after its touch-down",
         flight(emergency_landing() + Events{heard(9.62, flying::landing)} +
                samples(9.62, 10.5, hovering_at(0)) + Events{heard(10.5, flying::landed)}),
         ""},
        {"an emergency landing told 0.25 s after its touch-down",
         flight(emergency_landing() + samples(9.62, 9.85, hovering_at(0)) +
                Events{heard(9.85, flying::landing)} + samples(9.85, 10.5, hovering_at(0)) +
                Events{heard(10.5, flying::landed)}),
         "plant 9.60 s (wall 11.1 s): crash: the body on the floor while the drone says hovering"},
        {"an emergency landing never told",
         flight(emergency_landing() + samples(9.62, 9.7, hovering_at(0))),
         "plant 9.60 s (wall 11.1 s): crash: the body on the floor while the drone says hovering"},
        {"a 70 deg tilt in a landing",
         flight(Events{heard(9, flying::landing)} + samples(9, 9.6, descent(9, 1, 0.5)) +
                samples(9.6, 9.7, [](double) { return body(0.7, -0.5, 70); })),
         "plant 9.60 s (wall 11.1 s): crash: the body tilted 70 deg while the drone says landing"},
        {"a fly-away alert", flight(Events{engine_alert(9.2, "fly-away")} + landing(9.3)),
         "plant 9.20 s (wall 10.7 s): alert fly-away (in the program's log)"},
        {"an emergency landing nobody asked for",
         flight(Events{control(9.2, "emergencyLanding"), heard(9.2, flying::landing)}),
         "plant 9.20 s (wall 10.7 s): an emergency landing the script did not ask for"},
        {"a tilt while taking off",
         Events{heard(5, flying::taking_off)} +
             samples(5, 5.2, [](double) { return body(0.2, 0.5, 0, 65); }),
         "plant 5.00 s (wall 6.5 s): crash: the body tilted 65 deg while the drone says takingoff"},
        {"a hard floor contact during a silence",
         flight(Events{link_cut(true)} + samples(9, 10, descent(9, 3, 3))),
         "plant 9.98 s (wall 11.5 s): crash: a touch-down at 3.0 m/s while the drone was last "
         "heard hovering, before the link was cut"},
        {"a gentle landing during a silence",
         flight(Events{link_cut(true)} + samples(9, 12, descent(9, 1, 0.5)) +
                Events{link_cut(false), heard(12, flying::landed)}),
         ""},
        {"upside down after the flip",
         flight(Events{flip_asked()} + samples(9, 9.1, hovering_at(1)) + samples(9.1, 9.6, flip) +
                samples(9.6, 11.3, [](double) { return body(0.9, 0, 10, 170); })),
         "plant 11.0"},
        {"a fall the script expects, the body on its back",
         flight(Events{expect(Expected::emergency), heard(9, flying::emergency)} +
                samples(9, 9.25, descent(9, 1, 4.4)) +
                samples(9.25, 10.5, [](double) { return body(0, 0, 0, 180); }) +
                Events{heard(10.5, flying::landed)} +
                samples(10.5, 11, [](double) { return body(0, 0, 0, 180); })),
         ""},
        {"a fall the script asked for",
         flight(Events{emergency_asked(), heard(9, flying::emergency), alert(9, 1)} +
                samples(9, 9.5, descent(9, 1, 4.4)) + Events{heard(9.5, flying::landed)}),
         ""},
    };
    for (const VerdictCase &c : cases)
        judge(c);
}

// A touch-down is judged by the speed the body hit the floor with: 2 m/s at most, in every state
// where the floor may come.
TEST(FlightVerdict, ATouchDownFasterThanTwoMetresASecondIsACrashInEveryState)
{
    for (double speed : {1.9, 2.2}) {
        // On the floor at 9.5 s, from a descent at the speed given.
        auto down = [speed](double from) {
            return descent(from, 0.049 + speed * (9.5 - from), speed);
        };
        const struct {
            const char *state;
            Events events;
        } flights[] = {
            {"landing", flight(Events{heard(9, flying::landing)} + samples(9, 9.8, down(9)) +
                               Events{heard(9.8, flying::landed)})},
            {"takingoff", Events{heard(9, flying::taking_off)} + samples(9, 9.8, down(9))},
            {"landed", Events{heard(9, flying::landed)} + samples(9, 9.8, down(9))},
            {"hovering, the link cut", flight(Events{link_cut(true)} + samples(9, 9.8, down(9)) +
                                              Events{link_cut(false), heard(9.8, flying::landed)})},
            {"hovering, an emergency landing told at once",
             flight(Events{expect(Expected::landed), sensor(9, 1, 0),
                           control(9.1, "emergencyLanding")} +
                    samples(9, 9.52, down(9)) + Events{heard(9.52, flying::landing)} +
                    samples(9.52, 9.8, hovering_at(0)) + Events{heard(9.8, flying::landed)})},
        };
        for (const auto &f : flights) {
            char name[96], failure[96];
            snprintf(name, sizeof name, "%.1f m/s while %s", speed, f.state);
            snprintf(failure, sizeof failure,
                     "plant 9.50 s (wall 11.0 s): crash: a touch-down at %.1f m/s", speed);
            judge({name, f.events, speed < FlightVerdict::touch_down_limit_m_s ? "" : failure});
        }
    }
}

TEST(FlightVerdict, WhatIsHeardJudgesTheFlight)
{
    const VerdictCase cases[] = {
        // Between two of the phone's ticks (100 ms), and gone before the next sample.
        {"a 50 ms emergency",
         flight(Events{heard(10.02, flying::emergency), heard(10.07, flying::landed)}),
         "plant 10.02 s (wall 11.5 s): an emergency the script did not ask for"},
        {"an alert", flight({alert(12.3, 4), heard(13, flying::landing)}),
         "plant 12.30 s (wall 13.8 s): alert battery low"},
        {"the alert none of a state list", flight({alert(7, 0), alert(8, 0)}), ""},
        {"a defective sensor", flight({sensor(8, 1, 0), heard(8.2, flying::landing)}),
         "plant 8.00 s (wall 9.5 s): defective sensor: barometer"},
        {"the sensors of a state list", flight({sensor(7, 0, 1), sensor(7, 1, 1), sensor(7, 5, 1)}),
         ""},
        {"floor contact while flying",
         flight(Events{heard(9, flying::flying)} + samples(9, 9.1, hovering_at(0))),
         "plant 9.00 s (wall 10.5 s): crash: the body on the floor while the drone says flying"},
        {"a tilt of 55 deg", flight(samples(9, 9.1, [](double) { return body(1, 0, 0, 55); })), ""},
        {"expect emergency, and one comes",
         flight(Events{expect(Expected::emergency), alert(9.5, 2)} +
                samples(9.5, 9.7, [](double) { return body(0.5, -3, 0, 80); }) +
                Events{heard(9.7, flying::emergency), heard(10, flying::landed)}),
         ""},
        {"expect emergency, and none comes",
         flight(Events{expect(Expected::emergency)} + landing()),
         "plant 20.00 s (wall 21.5 s): the script expects an emergency, and none came"},
        {"an emergency before it is expected",
         flight({heard(8, flying::emergency), expect(Expected::emergency)}),
         "plant 8.00 s (wall 9.5 s): an emergency the script did not ask for"},
        {"expect landed, and the drone lands",
         flight(Events{expect(Expected::landed), sensor(9, 1, 0), alert(9, 3)} + landing()), ""},
        {"expect landed, and the drone goes on hovering",
         flight(Events{expect(Expected::landed), alert(9.6, 4)} + samples(9.6, 12, hovering_at(1))),
         "plant 20.00 s (wall 21.5 s): the script expects a landing, and the drone did not land"},
        {"expect landed, and an emergency comes",
         flight(
             {expect(Expected::landed), heard(9.7, flying::emergency), heard(10, flying::landed)}),
         "plant 9.70 s (wall 11.2 s): an emergency the script did not ask for"},
        {"expect landed, and a crash comes",
         flight(Events{expect(Expected::landed)} + samples(9.5, 9.6, hovering_at(0))),
         "plant 9.50 s (wall 11.0 s): crash: the body on the floor while the drone says hovering"},
    };
    for (const VerdictCase &c : cases)
        judge(c);
}

TEST(FlightVerdict, TheFirstFaultIsTheFlightsAndEveryAlertAndDefectIsListedEachTimeItHappens)
{
    FlightVerdict verdict;
    Floor floor;
    // The barometer's defect told again in the answer to a request for every state, then found
    // once more; the battery's alert sent again unchanged with the states, then twice anew.
    for (const Event &event :
         flight({alert(9, 4), alert(9.5, 4), sensor(10, 1, 0), sensor(10.5, 1, 0, true),
                 sensor(11, 1, 0), alert(11, 0), alert(11.5, 4), alert(12, 3),
                 engine_alert(12.5, "too much angle")}))
        event(verdict, floor);
    verdict.fail(at(13), "the program ended during the flight");
    EXPECT_EQ(verdict.failure(), "plant 9.00 s (wall 10.5 s): alert battery low");
    EXPECT_EQ(verdict.alerts(),
              (std::vector<std::string>{
                  "plant 9.00 s (wall 10.5 s): alert battery low",
                  "plant 11.50 s (wall 13.0 s): alert battery low",
                  "plant 12.00 s (wall 13.5 s): alert battery critical",
                  "plant 12.50 s (wall 14.0 s): alert too much angle (in the program's log)"}));
    EXPECT_EQ(verdict.sensors(), (std::vector<std::string>{
                                     "plant 10.00 s (wall 11.5 s): defective sensor: barometer",
                                     "plant 11.00 s (wall 12.5 s): defective sensor: barometer"}));
}

// The engine's control states come from its log's entry lines, and from no other line.
TEST(FlightVerdict, AControlStateIsAnEntryLineOfTheEngine)
{
    const struct {
        const char *line, *state;
    } cases[] = {
        {"<6> nimbral: Hovering state entry", "Hovering"},
        {"<6> nimbral: Landed entry", "Landed"},
        {"<6> nimbral: Takeoff Ground entry", "Takeoff Ground"},
        {"<6> nimbral: Flip entry, estimated duration : 1.100000s", "Flip"},
        {"<6> nimbral: emergencyLanding entry", "emergencyLanding"},
        {"<6> nimbral: aquilo_Sailing entry", "aquilo_Sailing"},
        {"<6> nimbral: Running Rolling estimator entry", ""},
        {"<7> nimbral: New registry entry in un-named registry: battery_HAL", ""},
        {"<7> nimbral: New registry entry in legacy : legacy/commandsAreSaturated", ""},
        {"<7> nimbral: Trying to read freefall_entry_acc_threshold", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(sim_phone::control_state_entered(c.line), c.state);
    }
}

} // namespace
