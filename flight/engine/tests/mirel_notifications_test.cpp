/*
 * Drives the engine with scripted control states and compares the notifications that reach its
 * callback. NotificationTest hooks the traced controller compute: at each step the hook takes the
 * next Turn from the script and writes its state into the shared data, where the notifying code
 * then finds it. The engine remembers what it sent last, so an expected list holds changes only
 * and depends on the steps run before it, including those in SetUp.
 */
#include "engine_fixture.h"

#include "controller_manager_impl.h"

#include <cmath>

namespace
{

// One step of a script: the control state the controller leaves, and a readiness byte that
// the controller sends itself (-1: none).
struct Turn {
    uint32_t state;
    int thrownReadiness = -1;
};

class NotificationTest : public EngineTest
{
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        registerCallback();
        traceStubs::onCall() = [this](const std::string &name) {
            // With an empty script the state stays as it was, so extra steps repeat the last
            // turn's state.
            if (name != "ControllerManagerImpl::compute" || script.empty())
                return;
            // Copied before the erase, which would invalidate a reference to the front element.
            Turn turn = script.front();
            script.erase(script.begin());
            data->controller_current_state = turn.state;
            if (turn.thrownReadiness >= 0) {
                auto *controller = Singleton<Mirel::ControllerManagerImpl>::get();
                unsigned char ready = static_cast<unsigned char>(turn.thrownReadiness);
                // Sent from inside the controller's compute, so the byte reaches the callback
                // before the code for the state of the same step. The thrown take-off case relies
                // on this order.
                controller->callback.send(77, &ready, 1);
            }
        };
        // Past the start: Landed, and the first percentage sent.
        data->estimator_battery_voltage_percentage = 50.0f;
        run({{12}, {2}});
    }

    std::vector<Notification> run(const std::vector<Turn> &turns)
    {
        // Dropping the earlier notifications first makes the result hold those of this run alone.
        notifications().clear();
        script = turns;
        for (size_t i = 0; i < turns.size(); i++)
            step();
        return notifications();
    }

    std::vector<Turn> script;
};

TEST_F(EngineTest, TheFirstStepSendsInitialisingThenThePercentage)
{
    registerCallback();
    data->controller_current_state = 12;
    data->estimator_battery_voltage_percentage = 81.5f;
    step();
    // The percentage is sent as its whole part: 81.5 gives 81.
    EXPECT_EQ(notifications(), (std::vector<Notification>{bare(71), withWord(6, 81)}));
}

TEST_F(EngineTest, LandedAtStartSendsNoState)
{
    registerCallback();
    data->controller_current_state = 2;
    step();
    EXPECT_EQ(notifications(), (std::vector<Notification>{withWord(6, 0)}));
}

TEST_F(NotificationTest, StateScriptsSendOneCodePerChangeOfCode)
{
    // Notifications follow the code, not the state. In the flip case five states give four codes,
    // because 7 and 10 between the two 6s add a single 64; in the landing case 5 and 9 give one
    // 67.
    struct Case {
        const char *name;
        std::vector<Turn> turns;
        std::vector<Notification> sent;
    } cases[] = {
        {"thrown take-off and back",
         {{13, 1}, {2, 0}},
         {withByte(77, 1), bare(68), withByte(77, 0), bare(62)}},
        {"flying through a flip",
         {{4}, {6}, {7}, {10}, {6}},
         {bare(63), bare(65), bare(64), bare(65)}},
        {"emergency timer has no code", {{19}, {2}}, {bare(61), bare(62)}},
        {"landing and braking share one code", {{5}, {9}, {2}}, {bare(67), bare(62)}},
        {"aquilo states", {{31}, {32}, {30}}, {bare(63), bare(64), bare(62)}},
        {"same state twice", {{15}, {15}}, {bare(69)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.turns), c.sent);
        // Returns to state 2 so that the next case starts from the same last code, whatever state
        // this one ended in.
        run({{2}});
    }
}

TEST_F(NotificationTest, AnUnknownStateIsLoggedOncePerChange)
{
    qlog_record_clear();
    // States 19 and 21 are each logged on arrival but share code 61. The repeated 19 does nothing,
    // and the move to 21 logs a second line without sending again.
    EXPECT_EQ(run({{19}, {19}, {21}, {2}}), (std::vector<Notification>{bare(61), bare(62)}));
    EXPECT_EQ(countLogged(LOG_INFO, "[Nimbral] Unknown State"), 2);
}

TEST_F(NotificationTest, ThePercentageIsSentWhenItsWholePartChanges)
{
    // The cases build on each other, starting from the 50 sent in SetUp. 37.2 keeps the whole part
    // 37 and is silent, -4 is sent as 0, and NAN after that 0 sends nothing.
    struct Case {
        float percentage;
        std::vector<Notification> sent;
    } cases[] = {
        {37.9f, {withWord(6, 37)}},   {37.2f, {}}, {-4.0f, {withWord(6, 0)}}, {NAN, {}},
        {100.0f, {withWord(6, 100)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percentage);
        data->estimator_battery_voltage_percentage = c.percentage;
        EXPECT_EQ(run({{2}}), c.sent);
    }
}

TEST_F(NotificationTest, AlertChangesAreLoggedAndSent)
{
    // Battery and event bits are merged into one word with positions of its own: battery 4 becomes
    // 1, while battery 3 with events 15 sets six bits, 2+4+8+16+32+64 = 126. Each row must differ
    // from the one before it, as only a change is sent; the return to 0 counts as one.
    struct Case {
        uint32_t battery;
        uint32_t events;
        const char *line;
        int32_t word;
    } cases[] = {
        {4, 0, "Alert state: BATTERY_LOW (1)", 1},
        {0, 0, "Alert state: (0)", 0},
        {3, 15,
         "Alert state: FLYAWAY CUT_OUT TOO_MUCH_ANGLE USER_EMERGENCY BATTERY_SHUTDOWN "
         "BATTERY_CRITICAL (126)",
         126},
        {2, 4, "Alert state: CUT_OUT BATTERY_CRITICAL (34)", 34},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        qlog_record_clear();
        data->mAlertMessages = {c.battery, c.events};
        EXPECT_EQ(run({{2}}), (std::vector<Notification>{withWord(73, c.word)}));
        EXPECT_EQ(countLogged(LOG_WARNING, c.line), 1);
        // A second step with the same alerts must stay silent.
        EXPECT_TRUE(run({{2}}).empty());
    }
}

TEST_F(NotificationTest, NoAlertEverSetSendsNothing)
{
    // A word that is 0 from the beginning is no change, unlike the 0 that follows a raised alert.
    EXPECT_TRUE(run({{2}, {2}}).empty());
}

} // namespace
