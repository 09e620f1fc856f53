// The sensor processing and shared event detection the helper manager owns, built in this order
// over the engine's data store; the estimator states step them.
#pragma once

#include "estimator_blocks.h"

#include "sensor_baro_processing.h"
#include "sensor_carpet_processing.h"
#include "sensor_gyro_acc_processing.h"
#include "sensor_optical_flow_processing.h"
#include "sensor_us_processing.h"
#include "shared_event_detection.h"

namespace Mirel
{

struct HelperBlocks {
    explicit HelperBlocks(DataManager &store)
        : baro(store, blockNode("SensorBaroProcessing")),
          gyroAcc(store, blockNode("SensorGyroAccProcessing")),
          ultrasound(store, blockNode("SensorUSProcessing")),
          opticalFlow(store, blockNode("SensorOpticalFlowProcessing")),
          carpet(store, blockNode("SensorCarpetProcessing")),
          sharedEventDetection(store, blockNode("SharedEventDetection"))
    {
    }

    Nimbral::SensorBaroProcessing baro;
    Nimbral::SensorGyroAccProcessing gyroAcc;
    Nimbral::SensorUSProcessing ultrasound;
    Nimbral::SensorOpticalFlowProcessing opticalFlow;
    // Built for the data it declares; no step runs it.
    Nimbral::SensorCarpetProcessing carpet;
    Nimbral::SharedEventDetection sharedEventDetection;
};

} // namespace Mirel
