/*
 * Runs an event-driven state machine over a small graph of states and compares its callbacks,
 * queue and public fields with what each call should leave. The probe states append to one shared
 * log, so the order of exits, transition actions and entries can be checked as a single vector.
 * The usual path is to build the graph, start the machine, post events and then call
 * processEvents, which drains the queue and moves the current state. Reports that do not throw go
 * to stderr and are captured there.
 */
#include "libfsm_events_fsm.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

enum class Ev { Go, Back, Again, Unused };
using Fsm = Libfsm::EventsFsm<Ev>;

// Logs its own entries and exits. The log is held by reference, so it must outlive the probe, and
// probes that share it yield one merged order.
struct Probe : Libfsm::GenericState<Fsm> {
    Probe(std::string name, std::vector<std::string> &log) : name(std::move(name)), log(log) {}
    void onEnter() override
    {
        log.push_back("enter " + name);
        // Runs after the log line, so an entry that posts or throws has already been recorded. The
        // test for an empty function is needed because calling one throws std::bad_function_call.
        if (enterHook)
            enterHook();
    }
    void onExit() override { log.push_back("exit " + name); }
    void update() override {}

    std::string name;
    std::vector<std::string> &log;
    std::function<void()> enterHook;
};

class EventsFsmTest : public testing::Test
{
  protected:
    // A --Go--> B --Go--> C, B --Back--> A, A --Again--> A; C has no transitions.
    void build()
    {
        // States go in before anything refers to them: setInitialState and addTransition throw for
        // a state the machine does not hold.
        fsm.addState(&a, 1);
        fsm.addState(&b, 2);
        fsm.addState(&c, 3);
        fsm.setInitialState(&a);
        // The one transition with an action; the others pass an empty function, so taking a
        // transition without an action is covered too.
        fsm.addTransition(&a, Ev::Go, &b, [this] { log.push_back("action A-B"); });
        fsm.addTransition(&b, Ev::Go, &c, {});
        fsm.addTransition(&b, Ev::Back, &a, {});
        fsm.addTransition(&a, Ev::Again, &a, {});
    }

    void startQuietly()
    {
        // Enters A, then drops the "enter A" line so that later comparisons begin with the effects
        // of events.
        fsm.start();
        log.clear();
    }

    // The order of these members matters. Members are destroyed in reverse, so the machine goes
    // first, and stopping a running machine calls onExit on a probe, which writes to the log.
    std::vector<std::string> log;
    Probe a{"A", log}, b{"B", log}, c{"C", log}, stranger{"X", log};
    Fsm fsm;
};

TEST_F(EventsFsmTest, ConfigurationErrorsThrowAndChangeNothing)
{
    Fsm empty;
    // The lambdas capture by reference and run only in the loop below, so they see the machines as
    // they are then.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { empty.start(); },
         "[Events Fsm] ERROR Cannot start since initial state was not set!"},
        {[&] { empty.processEvents(); },
         "[Events Fsm] ERROR Cannot process anything since the transition table is empty!"},
        {[&] { empty.getCurrentStateId(); },
         "[Events Fsm] ERROR Current state id asked before starting the EventsFsm!"},
        {[&] { empty.setInitialState(&stranger); },
         "[Events Fsm] ERROR Initial state not set since provided state is not part of the "
         "EventsFsm!"},
        {[&] { fsm.addTransition(&a, Ev::Go, &stranger, {}); },
         "[Events Fsm] ERROR Transition not added since source or target is not a state of the "
         "EventsFsm!"},
        {[&] { fsm.addTransition(&stranger, Ev::Go, &a, {}); },
         "[Events Fsm] ERROR Transition not added since source or target is not a state of the "
         "EventsFsm!"},
    };
    // Makes A a known state, so that the stranger is the only possible reason for the two
    // addTransition refusals.
    fsm.addState(&a, 1);
    for (const auto &[call, text] : cases) {
        try {
            call();
            // Records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no exception for: " << text;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(e.what(), text);
        }
    }
    // A refused call must leave no partial effect behind, neither a transition nor an initial
    // state.
    EXPECT_TRUE(fsm.transitions.empty());
    EXPECT_EQ(empty.initialState, nullptr);
    EXPECT_FALSE(empty.running);

    // Nothing queued: the empty table is refused all the same.
    EXPECT_TRUE(empty.eventQueue.empty());
}

TEST_F(EventsFsmTest, DuplicateIdentifiersAreReportedOncePerClashAndKept)
{
    testing::internal::CaptureStderr();
    fsm.addState(&a, 4);
    fsm.addState(&b, 4);
    // The second state clashes with one earlier state, which gives one line; the third clashes
    // with two, which gives two lines.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Events Fsm] ERROR Duplicate stateID\n");
    testing::internal::CaptureStderr();
    fsm.addState(&c, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Events Fsm] ERROR Duplicate stateID\n[Events Fsm] ERROR Duplicate stateID\n");
    // A clash is only reported: the state is still added, bound to the machine and left with the
    // identifier it asked for.
    EXPECT_EQ(fsm.states.size(), 3u);
    EXPECT_EQ(c.fsm, &fsm);
    EXPECT_EQ(c.id, 4);
    EXPECT_FALSE(c.active);
}

TEST_F(EventsFsmTest, StartEntersTheInitialState)
{
    build();
    // setInitialState has already filled previousState, while currentState stays null until start
    // enters A.
    EXPECT_EQ(fsm.previousState, &a);
    EXPECT_EQ(fsm.currentState, nullptr);
    fsm.start();
    EXPECT_EQ(log, std::vector<std::string>{"enter A"});
    EXPECT_TRUE(fsm.running);
    EXPECT_TRUE(a.active);
    EXPECT_EQ(fsm.getCurrentStateId(), 1);
}

TEST_F(EventsFsmTest, TwoTransitionsInOneCallKeepTheStateOfTheCallsStart)
{
    build();
    startQuietly();
    fsm.postEvent(Ev::Go);
    fsm.postEvent(Ev::Go);
    fsm.processEvents();

    // B to C has no action, so nothing stands between "exit B" and "enter C".
    EXPECT_EQ(log,
              (std::vector<std::string>{"exit A", "action A-B", "enter B", "exit B", "enter C"}));
    EXPECT_EQ(fsm.currentState, &c);
    // A and not B: previousState is the state that was current when processEvents began, whatever
    // was passed through on the way to C.
    EXPECT_EQ(fsm.previousState, &a);
    EXPECT_FALSE(a.active);
    EXPECT_FALSE(b.active);
    EXPECT_TRUE(c.active);
    EXPECT_TRUE(fsm.eventQueue.empty());
}

TEST_F(EventsFsmTest, SelfTransitionExitsThenEntersTheSameState)
{
    build();
    // A planted value, so that finding A below proves the field was written afterwards.
    fsm.previousState = &c;
    startQuietly();
    fsm.postEvent(Ev::Again);
    fsm.processEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"exit A", "enter A"}));
    EXPECT_EQ(fsm.currentState, &a);
    EXPECT_EQ(fsm.previousState, &a);
    EXPECT_TRUE(a.active);
}

TEST_F(EventsFsmTest, EventsPostedByCallbacksAreConsumedInTheSameCall)
{
    build();
    startQuietly();
    // Posts from inside processEvents, on the same thread. The queue is drained until empty, so
    // one outside event carries the machine from A through B to C.
    b.enterHook = [this] { fsm.postEvent(Ev::Go); };
    fsm.postEvent(Ev::Go);
    fsm.processEvents();
    EXPECT_EQ(fsm.currentState, &c);
    EXPECT_EQ(fsm.previousState, &a);
    EXPECT_TRUE(fsm.eventQueue.empty());
}

TEST_F(EventsFsmTest, UnmatchedEventsAreDropped)
{
    build();
    startQuietly();
    testing::internal::CaptureStderr();
    // A has transitions but none for this event, which is dropped without a report, unlike the
    // case of C below.
    fsm.postEvent(Ev::Unused);
    fsm.processEvents();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fsm.currentState, &a);
    EXPECT_TRUE(log.empty());

    fsm.postEvent(Ev::Go);
    fsm.postEvent(Ev::Go);
    fsm.processEvents();
    ASSERT_EQ(fsm.currentState, &c);
    // C has no transitions at all: each event is reported.
    testing::internal::CaptureStderr();
    fsm.postEvent(Ev::Back);
    fsm.postEvent(Ev::Go);
    fsm.processEvents();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "No transition from current state!\nNo transition from current state!\n");
    EXPECT_EQ(fsm.currentState, &c);
    // No transition taken: the previous state is left alone.
    EXPECT_EQ(fsm.previousState, &a);
}

TEST_F(EventsFsmTest, ThrowingEntryReleasesTheLockAndKeepsTheEvent)
{
    build();
    startQuietly();
    b.enterHook = [] { throw std::runtime_error("enter failed"); };
    fsm.postEvent(Ev::Go);
    // The hook throws while B is being entered, after the machine has already moved: currentState
    // is B even though its entry failed.
    EXPECT_THROW(fsm.processEvents(), std::runtime_error);

    EXPECT_EQ(fsm.currentState, &b);
    EXPECT_EQ(fsm.previousState, &a);
    // An event leaves the queue only once its transition is finished, so the Go that failed is
    // still at the front.
    ASSERT_EQ(fsm.eventQueue.size(), 1u);
    EXPECT_EQ(fsm.eventQueue.front(), Ev::Go);
    // Another thread can post again: the mutex was released.
    std::async(std::launch::async, [this] { fsm.postEvent(Ev::Back); }).get();
    EXPECT_EQ(fsm.eventQueue.size(), 2u);
}

TEST_F(EventsFsmTest, PostsFromOtherThreadsAreAllQueued)
{
    build();
    startQuietly();
    std::vector<std::future<void>> posters;
    for (int t = 0; t < 4; ++t)
        posters.push_back(std::async(std::launch::async, [this] {
            for (int i = 0; i < 250; ++i)
                fsm.postEvent(Ev::Unused);
        }));
    for (auto &poster : posters)
        poster.get();
    // Four threads post 250 events each, 1000 in all; a post lost to a race would lower the count.
    EXPECT_EQ(fsm.eventQueue.size(), 1000u);
    fsm.processEvents();
    EXPECT_TRUE(fsm.eventQueue.empty());
}

TEST_F(EventsFsmTest, StopAndRestart)
{
    build();
    testing::internal::CaptureStderr();
    // Stopping before the first start prints its line but exits no state, as none is current.
    fsm.stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Events Fsm] stop\n");
    EXPECT_TRUE(log.empty());

    startQuietly();
    fsm.postEvent(Ev::Go);
    fsm.processEvents();
    log.clear();
    testing::internal::CaptureStderr();
    fsm.stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Events Fsm] stop\n");
    EXPECT_EQ(log, std::vector<std::string>{"exit B"});
    EXPECT_FALSE(fsm.running);
    EXPECT_FALSE(b.active);
    // The identifier stays readable after the stop and still names B, the last current state.
    EXPECT_EQ(fsm.getCurrentStateId(), 2);

    log.clear();
    // A restart enters the initial state again; it does not resume in B.
    fsm.start();
    EXPECT_EQ(log, std::vector<std::string>{"enter A"});
    EXPECT_EQ(fsm.getCurrentStateId(), 1);
}

TEST(EventsFsmLifetime, DestroyingARunningMachineStopsItFirst)
{
    std::vector<std::string> log;
    // Lives outside the block because the machine's destructor still calls onExit on it.
    Probe only("A", log);
    testing::internal::CaptureStderr();
    {
        Fsm fsm;
        fsm.addState(&only, 0);
        fsm.setInitialState(&only);
        fsm.start();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Events Fsm] stop\n[Events Fsm] dstor\n");
    EXPECT_EQ(log, (std::vector<std::string>{"enter A", "exit A"}));
}

} // namespace
