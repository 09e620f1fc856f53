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
namespace flying = sim_phone::flying;

// One thing heard or seen at its time, or a step of the script.
using Event = std::function<void(FlightVerdict &)>;

Event heard(double t, int state)
{
    return [=](FlightVerdict &v) { v.state(t, state); };
}
Event alert(double t, int alert_state)
{
    return [=](FlightVerdict &v) { v.alert(t, alert_state); };
}
Event sensor(double t, int sensor, int state)
{
    return [=](FlightVerdict &v) { v.sensor(t, sensor, state); };
}
// A plant sample at 1 m (or on the floor), tilted about the roll axis; its plant time is t.
Event sample(double t, bool contact, double roll_deg = 0)
{
    return [=](FlightVerdict &v) {
        sim_phone::PlantState s;
        s.time_s = t;
        s.contact = contact ? 1 : 0;
        s.height_m = contact ? 0.05 : 1.0;
        s.roll = roll_deg * M_PI / 180;
        v.plant(t, s);
    };
}
Event emergency_asked(double t)
{
    return [=](FlightVerdict &v) { v.emergency_asked(t); };
}
Event flip_asked(double t)
{
    return [=](FlightVerdict &v) { v.flip_asked(t); };
}
Event expect(double t, Expected what)
{
    return [=](FlightVerdict &v) { v.expect(t, what); };
}

// Take-off to hovering, airborne from 5 s, the samples ten a second (as the board writes them).
std::vector<Event> took_off()
{
    return {heard(1, flying::landed), sample(4.9, true), heard(4.95, flying::taking_off),
            sample(5.0, false), heard(6.0, flying::hovering), sample(6.1, false)};
}

std::vector<Event> flight(std::vector<Event> after_take_off)
{
    std::vector<Event> events = took_off();
    events.insert(events.end(), after_take_off.begin(), after_take_off.end());
    return events;
}

TEST(FlightVerdict, EverythingHeardAndSeenJudgesTheFlight)
{
    const struct {
        const char *name;
        std::vector<Event> events;
        const char *failure; // the start of the failure; empty when the flight passes
    } cases[] = {
        {"a landing", flight({sample(9.9, false), heard(10, flying::landing), sample(11, true),
                              heard(11.2, flying::landed), sample(12, true)}),
         ""},
        // Between two of the phone's ticks (100 ms), and gone before the next sample.
        {"a 50 ms emergency", flight({sample(10.0, false), heard(10.02, flying::emergency),
                                      heard(10.07, flying::landed), sample(10.1, true)}),
         "10.0 s: an emergency the script did not ask for"},
        {"an emergency asked", flight({emergency_asked(9.9), heard(10, flying::emergency),
                                       alert(10, 1), heard(10.5, flying::landed),
                                       sample(10.6, true)}),
         ""},
        {"an alert", flight({alert(12.3, 4), heard(13, flying::landing)}),
         "12.3 s: alert battery low"},
        {"the alert none of a state list", flight({alert(7, 0), alert(8, 0)}), ""},
        {"a defective sensor", flight({sensor(8, 1, 0), heard(8.2, flying::landing)}),
         "8.0 s: defective sensor: barometer"},
        {"the sensors of a state list", flight({sensor(7, 0, 1), sensor(7, 1, 1), sensor(7, 5, 1)}),
         ""},
        {"floor contact while hovering", flight({sample(9.0, false), sample(9.1, true)}),
         "9.1 s: crash: the body on the floor while the drone says hovering"},
        {"floor contact while flying",
         flight({heard(8, flying::flying), sample(9.0, false), sample(9.1, true)}),
         "9.1 s: crash: the body on the floor while the drone says flying"},
        {"a tilt beyond 60 deg", flight({sample(9.0, false, 30), sample(9.1, false, 75)}),
         "9.1 s: crash: the body tilted 75 deg while the drone says hovering"},
        {"a tilt of 55 deg", flight({sample(9.0, false, 55)}), ""},
        {"a flip's turn", flight({flip_asked(9.0), sample(9.1, false, 90), sample(9.3, false, 180),
                                  sample(9.5, false, -90), sample(9.7, false, 0)}),
         ""},
        {"upside down after the flip",
         flight({flip_asked(9.0), sample(9.1, false, 90), sample(11.5, false, 170)}),
         "11.5 s: crash: the body tilted 170 deg while the drone says hovering"},
        {"expect emergency, and one comes",
         flight({expect(9, Expected::emergency), alert(9.5, 2), sample(9.6, false, 80),
                 heard(9.7, flying::emergency), heard(10, flying::landed)}),
         ""},
        {"expect emergency, and none comes",
         flight({expect(9, Expected::emergency), sample(9.6, false), heard(10, flying::landing),
                 heard(11, flying::landed)}),
         "20.0 s: the script expects an emergency, and none came"},
        {"an emergency before it is expected",
         flight({heard(8, flying::emergency), expect(9, Expected::emergency)}),
         "8.0 s: an emergency the script did not ask for"},
        {"expect landed, and the drone lands",
         flight({expect(9, Expected::landed), sensor(9.5, 1, 0), alert(9.6, 3),
                 heard(9.7, flying::landing), sample(11, true), heard(11.2, flying::landed)}),
         ""},
        {"expect landed, and the drone goes on hovering",
         flight({expect(9, Expected::landed), alert(9.6, 4), sample(12, false)}),
         "20.0 s: the script expects a landing, and the drone did not land"},
        {"expect landed, and an emergency comes",
         flight({expect(9, Expected::landed), heard(9.7, flying::emergency),
                 heard(10, flying::landed)}),
         "9.7 s: an emergency the script did not ask for"},
        {"expect landed, and a crash comes",
         flight({expect(9, Expected::landed), sample(9.5, true)}),
         "9.5 s: crash: the body on the floor while the drone says hovering"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FlightVerdict verdict;
        for (const Event &event : c.events)
            event(verdict);
        verdict.finish(20);
        const std::string expected = c.failure;
        if (expected.empty())
            EXPECT_EQ(verdict.failure(), "");
        else
            EXPECT_EQ(verdict.failure().substr(0, expected.size()), expected)
                << verdict.failure();
    }
}

TEST(FlightVerdict, TheFirstFaultIsTheFlightsAndEveryAlertAndDefectIsKept)
{
    FlightVerdict verdict;
    for (const Event &event : flight({alert(9, 4), alert(9.5, 4), sensor(10, 2, 0),
                                      sensor(10.5, 2, 0), alert(11, 3), sample(12, true)}))
        event(verdict);
    verdict.fail(13, "the program ended during the flight");
    EXPECT_EQ(verdict.failure(), "9.0 s: alert battery low");
    EXPECT_EQ(verdict.alerts(),
              (std::vector<std::string>{"9.0 s: alert battery low", "11.0 s: alert battery critical"}));
    EXPECT_EQ(verdict.sensors(), std::vector<std::string>{"10.0 s: defective sensor: ultrasound"});
}

} // namespace
