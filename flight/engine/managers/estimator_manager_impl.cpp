/*
 * Runs the estimator's state machine, then copies its results into the record kept for vision.
 * Initialisation leads to the rolling state or to the error state, and events switch between
 * rolling and flying. The estimates travel through the shared DataImpl singleton, so the copy has
 * to come after the machine's step.
 */
#include "estimator_manager_impl.h"

#include "data_manager_singleton.h"
#include "estimator_blocks.h"

#include "mirel_data_impl.h"
#include "singleton.h"

namespace Mirel
{

EstimatorManagerImpl::EstimatorManagerImpl()
    : blocks(std::make_unique<EstimatorBlocks>(*Generic::DataManagerSingleton::get()))
{
    fsm.addState(&init, 0);
    fsm.addState(&error, 1);
    fsm.addState(&runningRolling, 2);
    fsm.addState(&runningFlying, 3);
    fsm.setInitialState(&init);
    fsm.addTransition(&init, ESTIMATOR_ERROR, &error);
    // Flying is reached only through runningRolling: after initialisation it takes a further
    // ESTIMATOR_FLYING event.
    fsm.addTransition(&init, ESTIMATOR_INIT_OK, &runningRolling);
    fsm.addTransition(&runningRolling, ESTIMATOR_FLYING, &runningFlying);
    fsm.addTransition(&runningRolling, ESTIMATOR_ERROR, &error);
    fsm.addTransition(&runningFlying, ESTIMATOR_ROLLING, &runningRolling);
    fsm.addTransition(&runningFlying, ESTIMATOR_ERROR, &error);
    // The only row of error leads back to itself, so no event brings the estimator out of it.
    fsm.addTransition(&error, ESTIMATOR_ERROR, &error);
}

// The machine outlives its states (declared first): it leaves its state while they exist.
EstimatorManagerImpl::~EstimatorManagerImpl()
{
    fsm.stop();
}

void EstimatorManagerImpl::start()
{
    fsm.start();
}

void EstimatorManagerImpl::stop()
{
    fsm.stop();
}

void EstimatorManagerImpl::compute()
{
    if (fsm.running) {
        // preUpdate goes to the state before the events, update to the state after them, which may
        // be another one.
        fsm.currentState->preUpdate();
        fsm.processEvents();
        fsm.currentState->update();
    }
    fillDataForVision();
}

// Runs last in the step, also while the machine is stopped, so that the estimates stand beside the
// read count of the HAL sample they follow. data.acquisition must point to that sample by then.
void EstimatorManagerImpl::fillDataForVision()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    DataForVision &vision = data.data_for_vision.value;
    vision.altitudeVisionM = data.estimator_altitude_vision;
    for (int i = 0; i < 3; i++) {
        vision.eulerAnglesRad[i] = data.estimator_fused_euler_angles_rad[i];
        vision.integratedGyrosRad[i] = data.estimator_integrated_gyros_values[i];
    }
    vision.halReadCount = data.acquisition->number_HAL_read_call;
}

void EstimatorManagerImpl::resetBatteryToFullCharge()
{
    blocks->battery.resetToFullCharge();
}

void EstimatorManagerImpl::setCallback(void *context, ManagerCallback function)
{
    callback = {context, function};
}

void EstimatorManagerImpl::postEvent(eEstimatorEvents event)
{
    fsm.postEvent(event);
}

void EstimatorManagerImpl::notify(uint32_t code, const void *payload, int32_t size) const
{
    callback.send(code, payload, size);
}

} // namespace Mirel
