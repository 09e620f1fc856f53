/*
 * Pins the order in which the engine builds, starts, steps and stops its managers. The stubs
 * append each call to a shared trace, which a case clears just before the action it examines and
 * then compares whole, so an extra call fails as surely as a missing one. Where the trace alone is
 * not enough, the `onCall` hook runs code at the moment a named stub is entered, to look at the
 * log or the data store halfway through start-up. The last two cases call `NIMBRAL_new`
 * themselves, because what they check happens during construction.
 */
#include "engine_fixture.h"

#include "controller_manager_impl.h"
#include "data_manager_singleton.h"
#include "fresh_process.h"
#include "helper_manager_impl.h"
#include "mirel_config_manager.h"

namespace
{

using Trace = std::vector<std::string>;

// The start-up lines are seen as the control machine starts: the data store's dump that follows
// is longer than the log's history.
class EngineStartTest : public EngineTest
{
  protected:
    void SetUp() override
    {
        // The hook has to be in place before the base SetUp, which builds the engine and so makes
        // the calls it listens for.
        traceStubs::onCall() = [this](const std::string &name) {
            if (name != "ControllerManagerImpl::start")
                return;
            // On entry to the controller's start, the estimator's line must already be logged and
            // the controller's own not yet.
            estimatorLineFirst = qlog_record_logged("[ESTIMATOR] Start estimator state machine");
            controllerLineFirst = qlog_record_logged("[CONTROLLER] Start control state machine");
        };
        EngineTest::SetUp();
        // The hook captures `this`, so it must not outlive the set-up and be called for a fixture
        // that is gone.
        traceStubs::onCall() = nullptr;
    }
    // Both flags start at the opposite of what the case expects, so a hook that never fires makes
    // it fail instead of passing unnoticed.
    bool estimatorLineFirst = false;
    bool controllerLineFirst = true;
};

// The managers are singletons, built by the first engine of a process only.
TEST_F(EngineStartTest, ConstructionBuildsTheManagersHandsTheirBlocksOverThenStartsBothMachines)
{
    testing_board::in_fresh_process([this] {
        EXPECT_EQ(traceStubs::trace(),
                  (Trace{"HelperManagerImpl::HelperManagerImpl",
                         "EstimatorManagerImpl::EstimatorManagerImpl",
                         "ControllerManagerImpl::ControllerManagerImpl", "managerBlocks",
                         "EstimatorManagerImpl::start", "ControllerManagerImpl::start"}));
        EXPECT_TRUE(estimatorLineFirst);
        EXPECT_FALSE(controllerLineFirst);
        EXPECT_EQ(engine->stepCount(), 0);
        EXPECT_EQ(engine->lastFlipTimeS(), 2.5f);
        EXPECT_EQ(data->acquisition, &sample);
        EXPECT_EQ(data->command, &command);
        EXPECT_EQ(Mirel::ConfigManager::get()->halObjectValue, &halValue);
        EXPECT_EQ(engine->legacyData()->dataManager, Generic::DataManagerSingleton::get());
        ASSERT_NE(engine->blackboxRecorder(), nullptr);
        EXPECT_TRUE(engine->blackboxRecorder()->registry->complete);
        EXPECT_NE(engine->getManualFlightCommands(), nullptr);
        EXPECT_NE(engine->getManualFlightConfig(), nullptr);
        EXPECT_NE(engine->getManualFlightOptional(), nullptr);
        EXPECT_NE(engine->getLogger(), nullptr);
    });
}

TEST_F(EngineTest, AStepRunsInputsSelectionManagersNotificationsThenTheExchange)
{
    registerCallback();
    // The exchange is not a traced stub, so its hook adds a "sync" entry to place it among the
    // others.
    data->varManager->syncHook = [] { traceStubs::trace().push_back("sync"); };
    data->controller_current_state = 12;
    traceStubs::trace().clear();

    step();
    EXPECT_EQ(traceStubs::trace(),
              (Trace{"Manager::selectParameterSets", "EstimatorManagerImpl::compute",
                     "ControllerManagerImpl::compute", "HelperManagerImpl::compute", "notify 71",
                     "notify 6", "sync"}));
    EXPECT_EQ(traceStubs::lastSelection(), "0,0");

    traceStubs::trace().clear();
    step();
    // Nothing changed since the first step, so neither the parameter selection nor the
    // notifications come again; the managers and the exchange run every step.
    EXPECT_EQ(traceStubs::trace(),
              (Trace{"EstimatorManagerImpl::compute", "ControllerManagerImpl::compute",
                     "HelperManagerImpl::compute", "sync"}));
    EXPECT_EQ(engine->stepCount(), 2);
}

TEST_F(EngineTest, TwoAccessoryChangesBetweenStepsSelectOnceWithTheLater)
{
    step();
    traceStubs::trace().clear();
    // Both inputs arrive before the next step, which makes a single selection with 3; the input 1
    // is never selected. In "0,3" the first number is the hull protection and the second the
    // accessory.
    NIMBRAL_set_accessory_input(1);
    NIMBRAL_set_accessory_input(3);
    step();
    EXPECT_EQ(std::count(traceStubs::trace().begin(), traceStubs::trace().end(),
                         "Manager::selectParameterSets"),
              1);
    EXPECT_EQ(traceStubs::lastSelection(), "0,3");

    NIMBRAL_set_hull_protection(1);
    step();
    EXPECT_EQ(traceStubs::lastSelection(), "1,3");

    // An accessory of 9 is unknown and falls back to 0 with a warning, while the hull protection
    // of 1 set earlier is kept.
    NIMBRAL_set_accessory_input(9);
    step();
    EXPECT_EQ(traceStubs::lastSelection(), "1,0");
    EXPECT_EQ(countLogged(LOG_WARNING, "From Mirel manager: Accessory input unknown, set to none"),
              1);
}

TEST_F(EngineTest, CallbackGoesToControllerEstimatorHelperInThatOrder)
{
    traceStubs::trace().clear();
    registerCallback();
    EXPECT_EQ(traceStubs::trace(),
              (Trace{"ControllerManagerImpl::setCallback", "EstimatorManagerImpl::setCallback",
                     "HelperManagerImpl::setCallback"}));
    // The trace shows only that the setters were called; these two lines check that the function
    // and the context really reached the managers.
    EXPECT_EQ(Singleton<Mirel::ControllerManagerImpl>::get()->callback.function,
              &recordNotification);
    EXPECT_EQ(Singleton<Mirel::HelperManagerImpl>::get()->callback.context, &callbackContext);
}

TEST_F(EngineTest, StoppingStopsControlThenEstimator)
{
    traceStubs::trace().clear();
    NIMBRAL_stop_state_machines();
    EXPECT_EQ(traceStubs::trace(),
              (Trace{"ControllerManagerImpl::stop", "EstimatorManagerImpl::stop"}));
    // The log is filtered down to its "Stop" lines, so the order is checked there too, whatever
    // else was logged.
    auto lines = nimbralLog();
    std::vector<std::string> stops;
    for (const LoggedLine &line : lines)
        if (line.text.find("Stop") != std::string::npos)
            stops.push_back(line.text);
    EXPECT_EQ(stops, (std::vector<std::string>{"[CONTROLLER] Stop control state machine",
                                               "[ESTIMATOR] Stop estimator state machine"}));
}

TEST_F(EngineTest, ASampleWithoutFifoSamplesIsLoggedAndTheStepGoesOn)
{
    sample.HAL_fifo_size = 0;
    traceStubs::trace().clear();
    step();
    // The fault is logged once and does not cut the step short: the helper, last of the three
    // managers to compute, still runs.
    EXPECT_EQ(countLogged(LOG_ERR, "HAL_fifo_size < 1"), 1);
    EXPECT_NE(std::find(traceStubs::trace().begin(), traceStubs::trace().end(),
                        "HelperManagerImpl::compute"),
              traceStubs::trace().end());
}

TEST_F(EngineTest, NotifyBeforeACallbackDoesNothing)
{
    // The same state 12 leads to notifications in the step order case above, so the empty list
    // here comes from the lack of a callback.
    data->controller_current_state = 12;
    step();
    EXPECT_TRUE(notifications().empty());
}

// The death cases build their own engine: the fixture's would already have passed the check.
TEST(EngineStartUp, ADatumThatNobodyProducesEndsStartUp)
{
    testing_board::BoardTree tree;
    installShippedConfig(tree);
    static HAL_acquisition_t sample{};
    static HAL_command_t command{};
    auto buildWithAnUnproducedInput = [] {
        traceStubs::onCall() = [](const std::string &name) {
            // The helper is the first manager built, so the data store already exists here and the
            // consistency check is still to come. Asking for an input that no block or declaration
            // produces is what that check must catch.
            if (name != "HelperManagerImpl::HelperManagerImpl")
                return;
            Node block{"SensorBaroProcessing", NodeRole::Internal, LinkType::Synchronous};
            Generic::DataManagerSingleton::get()->get<float>(
                block, DataKey("legacy", "nobodyWritesThis"), DataUsage::Input, DataKind::Var);
        };
        NIMBRAL_new(&sample, &command, nullptr, "not_supported", 0, "brick", "default");
    };
    // A new process, not a fork: what an earlier case of this process built stays built.
    testing_board::death_tests_in_a_new_process();
    // The pattern spans lines: the message naming the missing datum must come first, then the
    // verdict on the whole store, and the process must exit with code 1.
    EXPECT_EXIT(
        buildWithAnUnproducedInput(), ::testing::ExitedWithCode(1),
        "Could not find source of data legacy/nobodyWritesThis(.|\n)*Data Manager not consistent");
}

TEST(EngineStartUp, TheDeclarationsComeBeforeAnyBlock)
{
    testing_board::in_fresh_process([] {
        testing_board::BoardTree tree;
        installShippedConfig(tree);
        static HAL_acquisition_t sample{};
        static HAL_command_t command{};
        // Static, so the hook, which captures nothing, can write it and the check after the build
        // can read it.
        static size_t declared = 0;
        traceStubs::onCall() = [](const std::string &name) {
            // Taken on entry to the first manager's constructor, before any manager can add
            // entries, so the size counts the declarations alone: 159 + 361 = 520.
            if (name == "HelperManagerImpl::HelperManagerImpl")
                declared = Generic::DataManagerSingleton::get()->dataTable.size();
        };
        NIMBRAL_new(&sample, &command, nullptr, "not_supported", 0, "brick", "default");
        // The run-time data and the parameters.
        EXPECT_EQ(declared, 159u + 361u);
    });
}

} // namespace
