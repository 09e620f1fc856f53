// The verdict on trajectories of the plant itself, line by line as the board's trace writes
// them: the body flown straight up and down by a height loop of the test's own (motors true to
// their model keep it level), the drone's states and the script's steps told at their times.
#include "flight_verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "board_tree.h"
#include "board_watch.h"
#include "phone_script.h"
#include "sim_board.h"

// Its own names: a unity batch shares its file-local names with the verdict's other tests.
namespace plant_verdict
{
namespace
{

using sim_phone::Expected;
using sim_phone::FlightVerdict;
namespace flying = sim_phone::flying;

constexpr double trace_s = 0.005; // a line of the board's trace every 5 ms of the plant's time
constexpr double wall_lag_s = 1.5;

sim::PlantSettings exact_motors()
{
    sim::PlantSettings s;
    s.deviation = 0;
    return s;
}

// One script step or one thing the drone told, given the verdict and the plant's time.
using Told = std::function<void(FlightVerdict &, sim_phone::When)>;

Told heard(int state)
{
    return [=](FlightVerdict &v, sim_phone::When t) { v.state(t, state); };
}
Told emergency_asked()
{
    return [](FlightVerdict &v, sim_phone::When) { v.emergency_asked(); };
}
Told take_off_asked()
{
    return [](FlightVerdict &v, sim_phone::When) { v.take_off_asked(); };
}
Told expect(Expected what)
{
    return [=](FlightVerdict &v, sim_phone::When) { v.expect(what); };
}
Told control(const char *state)
{
    return [=](FlightVerdict &v, sim_phone::When t) { v.control_state(t, state); };
}

// The climb the pilot asks of the body (m/s, up), from its state.
using Pilot = std::function<double(const sim::Truth &)>;

// Holds a height, at most a metre a second away.
Pilot hold(double height_m)
{
    return [=](const sim::Truth &t) { return std::clamp(2 * (height_m - t.height_m), -1.0, 1.0); };
}
// Straight down at a speed until the floor, and the rotors kept turning there.
Pilot descend(double m_s)
{
    return [=](const sim::Truth &) { return -m_s; };
}
// The rotors stopped: the body falls.
const Pilot motors_off;

// A stretch of the flight: what was told at its start, then the pilot for so long.
struct Leg {
    std::vector<Told> told;
    Pilot pilot;
    double seconds;
};

struct PlantCase {
    const char *name;
    std::vector<Leg> legs;
    const char *failure; // a part of the failure; empty when the flight passes
};

class PlantVerdict : public ::testing::Test
{
  protected:
    // Flies the legs, every line of the trace judged, and gives the verdict's failure.
    std::string fly(const std::vector<Leg> &legs)
    {
        sim_devices::Board board(exact_motors());
        sim::Plant &plant = board.plant();
        FlightVerdict verdict;
        for (const Leg &leg : legs) {
            const double t = plant.truth().time_s;
            for (const Told &told : leg.told)
                told(verdict, {t, t + wall_lag_s});
            for (double left = leg.seconds; left > 1e-9; left -= trace_s) {
                for (int ms = 0; ms < 5; ms++) {
                    drive(plant, leg.pilot);
                    plant.step(sim::Plant::substep_s);
                }
                sim_phone::PlantState s;
                EXPECT_TRUE(sim_phone::parse_status_line(board.status_line(), s));
                verdict.plant(s.time_s + wall_lag_s, s);
                fastest_ = std::max(fastest_, s.impact_m_s);
            }
        }
        const double end = plant.truth().time_s;
        verdict.finish({end, end + wall_lag_s});
        return verdict.failure();
    }

    void judge(const PlantCase &c)
    {
        SCOPED_TRACE(c.name);
        const std::string failure = fly(c.legs);
        if (*c.failure == '\0')
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    }

    // The thrust for the climb asked, shared by the four rotors.
    static void drive(sim::Plant &plant, const Pilot &pilot)
    {
        const sim::Truth t = plant.truth();
        const sim::PlantSettings &s = plant.settings();
        double duty = 0;
        if (pilot) {
            const double up = -t.velocity.z();
            const double thrust = std::max(0.0, s.mass * (s.gravity + 4 * (pilot(t) - up)));
            const double rpm = std::sqrt(thrust / sim::rotor_count / s.motor.a);
            duty = std::min(1.0, (s.motor.B * rpm + s.motor.C * rpm * rpm) / t.battery_V);
        }
        plant.set_drive({duty, duty, duty, duty});
    }

    testing_board::BoardTree tree_;
    double fastest_ = 0; // the hardest touch-down of the flight (m/s)
};

// On the floor, take-off to a metre and a hover there.
std::vector<Leg> took_off()
{
    return {{{heard(flying::landed)}, motors_off, 0.5},
            {{take_off_asked(), heard(flying::taking_off)}, hold(1), 3},
            {{heard(flying::hovering)}, hold(1), 1}};
}

std::vector<Leg> operator+(std::vector<Leg> a, const std::vector<Leg> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The engine's landing at half a metre a second, the motors stopped on the floor.
std::vector<Leg> landing()
{
    return {{{heard(flying::landing)}, descend(0.5), 2.2},
            {{heard(flying::landed)}, motors_off, 1}};
}

TEST_F(PlantVerdict, ACrashAfterAFallTheScriptAskedForOrExpectsFailsTheFlight)
{
    const PlantCase cases[] = {
        {"a normal landing", took_off() + landing(), ""},
        {"an emergency asked in the air",
         took_off() +
             std::vector<Leg>{{{emergency_asked(), heard(flying::emergency)}, motors_off, 1},
                              {{heard(flying::landed)}, motors_off, 1}},
         ""},
        // The asked emergency's fall is over on the floor: the next flight's own floor contact
        // while the drone says it hovers is a crash.
        {"an emergency, a take-off, then the body brought down while hovering",
         std::vector<Leg>{{{emergency_asked(), heard(flying::emergency)}, motors_off, 0.5},
                          {{heard(flying::landed)}, motors_off, 0.5}} +
             took_off() + std::vector<Leg>{{{}, descend(0.5), 3}},
         "crash: the body on the floor while the drone says hovering"},
        // Lying still, its rotors stopped, the body's fall is over even with no take-off.
        {"an emergency in the air, then a hop and a hard touch-down",
         took_off() +
             std::vector<Leg>{{{emergency_asked(), heard(flying::emergency)}, motors_off, 1},
                              {{heard(flying::landed)}, motors_off, 1},
                              {{}, hold(1), 2},
                              {{}, descend(3), 1}},
         "crash: a touch-down at 2."},
        {"an emergency in the air, a take-off, then a fall",
         took_off() +
             std::vector<Leg>{{{emergency_asked(), heard(flying::emergency)}, motors_off, 1},
                              {{heard(flying::landed)}, motors_off, 1}} +
             took_off() + std::vector<Leg>{{{}, motors_off, 1}},
         "crash: a touch-down at 4."},
        // The fault's fall lies still on the floor; the new flight's hard landing is its own.
        {"expect emergency, a new take-off, then a hard landing",
         took_off() +
             std::vector<Leg>{{{expect(Expected::emergency)}, motors_off, 0.8},
                              {{heard(flying::emergency)}, motors_off, 0.5},
                              {{heard(flying::landed)}, motors_off, 1}} +
             took_off() +
             std::vector<Leg>{{{heard(flying::landing)}, descend(3), 1},
                              {{heard(flying::landed)}, motors_off, 1}},
         "crash: a touch-down at 2."},
        // The barometer's emergency landing comes down open-loop: expected as an emergency, its
        // hard touch-down is the fault's outcome; expected as a landing, it is a crash.
        {"expect emergency, and the engine lands hard",
         took_off() +
             std::vector<Leg>{
                 {{expect(Expected::emergency), control("emergencyLanding")}, descend(2.5), 0.7},
                 {{heard(flying::landing)}, motors_off, 0.5},
                 {{heard(flying::landed)}, motors_off, 1}},
         ""},
        {"expect landed, and the engine lands hard",
         took_off() +
             std::vector<Leg>{
                 {{expect(Expected::landed), control("emergencyLanding")}, descend(2.5), 0.7},
                 {{heard(flying::landing)}, motors_off, 0.5},
                 {{heard(flying::landed)}, motors_off, 1}},
         "crash: a touch-down at 2."},
    };
    for (const PlantCase &c : cases)
        judge(c);
}

// The speed the body hit the floor with, on the plant's own trajectories: a landing asked at
// 1.5 m/s lands, a fall from a metre crashes, with the speed of the plant's impact.
TEST_F(PlantVerdict, ATouchDownIsJudgedByTheSpeedItHitTheFloorWith)
{
    EXPECT_EQ(fly(took_off() + std::vector<Leg>{{{heard(flying::landing)}, descend(1.5), 1.5},
                                                {{heard(flying::landed)}, motors_off, 1}}),
              "");
    EXPECT_GT(fastest_, 1.2);
    fastest_ = 0;
    const std::string fall =
        fly(took_off() + std::vector<Leg>{{{heard(flying::landing)}, motors_off, 1}});
    // Nearly a free fall from a metre: 4.4 m/s without the air's drag.
    EXPECT_GT(fastest_, 4);
    char crash[64];
    snprintf(crash, sizeof crash, "crash: a touch-down at %.1f m/s while the drone says landing",
             fastest_);
    EXPECT_NE(fall.find(crash), std::string::npos) << fall;
}

} // namespace
} // namespace plant_verdict
