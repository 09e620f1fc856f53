// The estimator manager: the estimator state machine over the sensor processing and the
// estimators. Built, with its blocks and states, by the managers library; the engine manager
// and the facade call only what is declared here.
#pragma once

#include "notification_callback.h"

#include <cstdint>

namespace Mirel
{

class EstimatorManagerImpl
{
  public:
    // Builds the estimator blocks, which bind their data in the data store.
    EstimatorManagerImpl();
    ~EstimatorManagerImpl();
    EstimatorManagerImpl(const EstimatorManagerImpl &) = delete;
    EstimatorManagerImpl &operator=(const EstimatorManagerImpl &) = delete;

    void start();
    void stop();
    // One step on the control thread.
    void compute();
    void setCallback(void *context, ManagerCallback callback);
    // The battery estimator starts again from a full charge; called from the behaviour thread.
    void resetBatteryToFullCharge();

    NotificationCallback callback;
};

} // namespace Mirel
