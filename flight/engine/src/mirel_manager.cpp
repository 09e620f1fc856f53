/*
 * Builds the engine once, then advances it one step per call. The constructor fills the shared
 * DataImpl and ConfigManager objects, declares the stored data, registers telemetry, starts the
 * two state machines and ends the process if the data store is inconsistent. Each compute call
 * swaps in the step's acquisition and command, applies pending settings, runs estimator,
 * controller and helper in that order, then notifies the application of changes.
 */
#include "mirel_manager.h"

#include "block_hand_over.h"
#include "controller_manager_impl.h"
#include "data_entry.h"
#include "estimator_manager_impl.h"
#include "helper_manager_impl.h"
#include "libvar_global_manager.h"
#include "manual_flight.h"
#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"

#include "common_bbox.h"
#include "data_manager_singleton.h"

#include <cstdlib>
#include <cstring>

namespace Mirel
{

Manager::Manager(HAL_acquisition_t *acquisition, HAL_command_t *command, int *halObjectValue,
                 const std::string &variant, const std::string &runningMode)
{
    Libvar::GlobalManager::getInstance().createLocalManager("data_manager");
    DataImpl *data = Singleton<DataImpl>::get();
    ConfigManager::sThis = new ConfigManager(variant, runningMode);
    data->acquisition = acquisition;
    data->command = command;
    auto *store = new DataManager();
    Generic::DataManagerSingleton::sThis = store;
    ConfigManager::sThis->halObjectValue = halObjectValue;

    legacy = new LegacyData(store, data, ConfigManager::sThis);
    legacy->declareHalSensorsData();
    legacy->declareHalSensorsCmd();
    legacy->declareRunTimeData();
    legacy->declareConfigParameters();

    auto *registry = new Registry();
    Generic::CommonBbox::sThis = registry;
    manualFlightCommands = new ManualFlightCommands();
    manualFlightConfig = new ManualFlightConfig();
    manualFlightOptional = new ManualFlightOptional();
    logger = new Logger(registry);
    // Reads data->acquisition and the ConfigManager's blackbox mode, both set above, and fills the
    // registry from which buildBboxHeader later makes the header.
    registerTelemetry(*registry);

    // The order of the first calls is the order of the blocks' bindings.
    Singleton<HelperManagerImpl>::get();
    Singleton<EstimatorManagerImpl>::get();
    Singleton<ControllerManagerImpl>::get();
    setStateBlocks(managerBlocks());
    legacy->allowUnusedData();

    Singleton<EstimatorManagerImpl>::get()->start();
    NIMBRAL_LOG(LOG_INFO, "[ESTIMATOR] Start estimator state machine");
    Singleton<ControllerManagerImpl>::get()->start();
    NIMBRAL_LOG(LOG_INFO, "[CONTROLLER] Start control state machine");

    // A negative result is a negated errno value, hence strerror(-completed). Failure costs only a
    // warning and start-up goes on.
    int32_t completed = logger->registerTlmb();
    if (completed < 0)
        NIMBRAL_LOG(LOG_WARNING, "Could not complete registration of logger : %s",
                    strerror(-completed));
    recorder = new BlackboxRecorder{registry, std::string()};
    buildBboxHeader();

    store->dump();
    store->writeGraph();
    // Dump and graph come first because a negative result ends the process here with status 1.
    if (store->checkConsistency() < 0) {
        NIMBRAL_LOG(LOG_ERR, "Data Manager not consistent");
        exit(1);
    }
    // Microseconds to seconds: 2500000 becomes 2.5. Dividing as double matters because a float
    // holds every whole number exactly only up to 16777216, under 17 seconds of microseconds.
    lastFlipTime = static_cast<float>(static_cast<double>(acquisition->timestamp) / 1000000.0);
    sampleTime.publish(acquisition->timestamp);
}

// Entries are reached through the recorder, so they are freed before it; with no recorder nothing
// is freed here.
Manager::~Manager()
{
    if (recorder == nullptr)
        return;
    if (recorder->registry != nullptr)
        for (DataEntryBase *entry : recorder->registry->ordered)
            delete entry;
    delete recorder;
}

void Manager::compute(HAL_acquisition_t *acquisition, HAL_command_t *command)
{
    stepCounter++;
    ConfigManager &config = *ConfigManager::get();
    if (config.userCutOutInput.read())
        applyUserCutOut(config.userCutOutInput.value);
    // Both inputs are read before the test: with the calls inside the ||, a change of the first
    // would skip the read of the second.
    bool hullChanged = config.usrConfigHullProtection.read();
    bool accessoryChanged = config.usrConfigAccessory.read();
    if (hullChanged || accessoryChanged)
        selectParameterSets(config.usrConfigHullProtection.value, config.usrConfigAccessory.value);

    DataImpl &data = *Singleton<DataImpl>::get();
    data.acquisition = acquisition;
    sampleTime.publish(acquisition->timestamp);
    data.command = command;
    if (acquisition->HAL_fifo_size < 1)
        NIMBRAL_LOG(LOG_ERR, "HAL_fifo_size < 1");

    Singleton<EstimatorManagerImpl>::get()->compute();
    Singleton<ControllerManagerImpl>::get()->compute();
    Singleton<HelperManagerImpl>::get()->compute();

    notifyControlState();
    notifyAlerts();
    data.sync();
}

// Manager::notify uses the local copy; the three managers get the same pair, so a new callback
// must reach all four.
void Manager::setCallback(void *context, ManagerCallback function)
{
    callback = {context, function};
    Singleton<ControllerManagerImpl>::get()->setCallback(context, function);
    Singleton<EstimatorManagerImpl>::get()->setCallback(context, function);
    Singleton<HelperManagerImpl>::get()->setCallback(context, function);
}

void Manager::notify(uint32_t code, const void *payload, int32_t size)
{
    callback.send(code, payload, size);
}

// Stops in the reverse of the start order, controller before estimator.
void Manager::stopStateMachines()
{
    Singleton<ControllerManagerImpl>::get()->stop();
    NIMBRAL_LOG(LOG_INFO, "[CONTROLLER] Stop control state machine");
    Singleton<EstimatorManagerImpl>::get()->stop();
    NIMBRAL_LOG(LOG_INFO, "[ESTIMATOR] Stop estimator state machine");
}

} // namespace Mirel
