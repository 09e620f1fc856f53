// Estimator state: waits for the drone to lie still with a usable barometer, then starts the
// estimation; gives up on a barometer whose drift does not settle.
#pragma once

#include "control_events.h"

namespace Mirel
{

class EstimatorStateInit : public EstimatorState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;

    // The decision of one step from what the sensor processing reported: ESTIMATOR_INIT_OK,
    // ESTIMATOR_ERROR, or -1 to keep waiting. Counts the waiting time.
    int decide(bool immobile, float referenceTemperature);

    int32_t tickCounter = 0;
    bool barometerInitialised = false;
    bool driftAcceptable = false;
    float waitingTime = 0.0f; // s
};

} // namespace Mirel
