/*
 * Prepares the sensors and decides when estimation may start. Each update filters the IMU, looks
 * for immobility and brings up the barometer, then passes the results to decide(). Success resets
 * the estimators and posts ESTIMATOR_INIT_OK; a drift that lasts too long posts ESTIMATOR_ERROR
 * and reports the barometer as defective. The progress kept in the members is cleared on entry, so
 * a new entry repeats the whole sequence.
 */
#include "estimator_state_init.h"

#include "estimator_manager_impl.h"
#include "helper_manager_impl.h"
#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "notification_codes.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

namespace
{

constexpr int32_t initialisedCode = 1;

} // namespace

void EstimatorStateInit::onEnter()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    data.command->HAL_ultrasound_command |= HAL_US_CMD_MODE;
    data.command->ultrasound_mode =
        static_cast<uint8_t>(ConfigManager::get()->ultrasoundDefaultMode);
    data.nimbral_init_ok = false;
    if (StateBlocks *blocks = stateBlocks()) {
        HelperBlocks &helpers = blocks->helpers;
        helpers.gyroAcc.initAccFilter();
        helpers.gyroAcc.initGyroFilter();
        blocks->angles.readCalibration();
        helpers.sharedEventDetection.resetImmobilityDetection();
        helpers.baro.setAltitudeCompensationEnabled(
            ConfigManager::get()->enablePressureCompensation);
        helpers.baro.resetDriftCheck();
    }
    // update() increments before testing, so from 1 the first "still not started" message comes at
    // the 999th update, then one follows every 1000.
    tickCounter = 1;
    barometerInitialised = false;
    driftAcceptable = false;
    waitingTime = 0.0f;
}

// The timer runs only while the drone is still and the barometer is ready; any movement sets it
// back to zero. An acceptable drift, or a reference temperature above the limit, succeeds at once
// without waiting. With a limit of 10 s, for example, the error comes after about 2000
// uninterrupted steps of 0.005 s.
int EstimatorStateInit::decide(bool immobile, float referenceTemperature)
{
    if (!immobile || !barometerInitialised) {
        waitingTime = 0.0f;
        return -1;
    }
    const ConfigManager &config = *ConfigManager::get();
    if (driftAcceptable || referenceTemperature > config.pressureDriftCheckMaxTemperature)
        return ESTIMATOR_INIT_OK;
    // The same arithmetic as addStep(): the sum is made in double and rounded to float once.
    waitingTime = static_cast<float>(static_cast<double>(waitingTime) + 0.005);
    return waitingTime > config.pressureDriftCheckDuration ? ESTIMATOR_ERROR : -1;
}

namespace
{

// Called only when decide() has succeeded, hence with the drone still: the accelerometer then
// measures gravity alone, which is what makes it usable for the initial attitude.
void startEstimation(StateBlocks &blocks)
{
    blocks.helpers.gyroAcc.resetTemperatureFilter();
    EstimatorBlocks &estimators = blocks.estimators;
    estimators.angles.resetGyroBiasFilters();
    estimators.angles.initAttitudeFromAccelerometer();
    estimators.velocities.reset();
    estimators.aerodynamicTorque.reset();
    estimators.height.reset();
}

} // namespace

void EstimatorStateInit::update()
{
    StateBlocks *blocks = stateBlocks();
    if (!blocks)
        return;
    HelperBlocks &helpers = blocks->helpers;
    helpers.gyroAcc.filterGyroscope();
    helpers.gyroAcc.filterAccelerometer();
    helpers.sharedEventDetection.detectImmobility();
    // The reference is attempted at each step until it reports success; compute() takes over from
    // the next step, never in the same one.
    if (barometerInitialised)
        helpers.baro.compute();
    else
        barometerInitialised = helpers.baro.initPressureReference();
    // Latched: once accepted, the drift is not checked again until the state is re-entered.
    if (!driftAcceptable)
        driftAcceptable = helpers.baro.isDriftAcceptable();

    DataImpl &data = *Singleton<DataImpl>::get();
    EstimatorManagerImpl &manager = *Singleton<EstimatorManagerImpl>::get();
    // Comes after the sensor steps above, so that the decision uses the immobility and drift found
    // in this step.
    int decision =
        decide(data.estimator_immobile_detected, data.alt_compute_pressure.referenceTemperature);
    if (decision == ESTIMATOR_INIT_OK) {
        startEstimation(*blocks);
        manager.postEvent(ESTIMATOR_INIT_OK);
    } else if (decision == ESTIMATOR_ERROR) {
        manager.postEvent(ESTIMATOR_ERROR);
        helpers.baro.setDefective(true);
        int32_t defective = DEFECTIVE_SENSOR_BAROMETER;
        Singleton<HelperManagerImpl>::get()->notify(NOTIFY_SENSOR_DEFECTIVE, &defective,
                                                    sizeof defective);
    }
    if (++tickCounter % 1000 == 0)
        NIMBRAL_LOG(LOG_ERR,
                    "Nimbral estimation FSM still not started: immobility detector : %d , baro "
                    "init : %d ,  baro drift : %d\n",
                    data.estimator_immobile_detected, barometerInitialised, driftAcceptable);
    blocks->estimators.battery.computeAtInit();
}

void EstimatorStateInit::onExit()
{
    Singleton<DataImpl>::get()->nimbral_init_ok = true;
    Singleton<EstimatorManagerImpl>::get()->notify(initialisedCode, nullptr, 0);
}

} // namespace Mirel
