// The estimator manager: the estimator state machine over the sensor processing and the
// estimators. Built, with its blocks and states, by the managers library; the engine manager
// and the facade call only start, stop, compute, setCallback and resetBatteryToFullCharge.
#pragma once

#include "control_events.h"
#include "estimator_state_error.h"
#include "estimator_state_init.h"
#include "estimator_state_running_flying.h"
#include "estimator_state_running_rolling.h"
#include "notification_callback.h"

#include <cstdint>
#include <memory>

namespace Mirel
{

struct EstimatorBlocks;

class EstimatorManagerImpl
{
  public:
    // Builds the estimator blocks, which bind their data in the data store, the four states and
    // the seven transitions. The machine is not started.
    EstimatorManagerImpl();
    virtual ~EstimatorManagerImpl();
    EstimatorManagerImpl(const EstimatorManagerImpl &) = delete;
    EstimatorManagerImpl &operator=(const EstimatorManagerImpl &) = delete;

    void start();
    void stop();
    // One step on the control thread.
    void compute();
    void setCallback(void *context, ManagerCallback callback);
    void postEvent(eEstimatorEvents event);
    void notify(uint32_t code, const void *payload, int32_t size) const;
    // The battery estimator starts again from a full charge; called from the behaviour thread.
    void resetBatteryToFullCharge();

    // The eight estimators, built first, over the engine's data store (estimator_blocks.h).
    std::unique_ptr<EstimatorBlocks> blocks;
    EstimatorFsm fsm;
    NotificationCallback callback;
    EstimatorStateInit init;
    EstimatorStateError error;
    EstimatorStateRunningRolling runningRolling;
    EstimatorStateRunningFlying runningFlying;

  private:
    // What the vision side reads after every step, also while the machine is stopped.
    void fillDataForVision();
};

} // namespace Mirel
