// The downward camera's speed measure: the vision side's flow times the height seen by the
// camera, published only in the step in which the flow result changed.
#pragma once

#include "algorithm_block.h"
#include "vision_records.h"

namespace Nimbral
{

struct SensorOpticalFlowProcessingRecords {
    struct Input {
        const DataFromVision *data_from_vision;
        const float *estimator_altitude_vision;
    };
    struct Output {
        VCamSpeedData *sensorVCamSpeedData;
    };
    struct Config {
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class SensorOpticalFlowProcessing : public AlgorithmBlock<SensorOpticalFlowProcessingRecords>
{
  public:
    SensorOpticalFlowProcessing(DataManager &store, const Node &node) : AlgorithmBlock(store, node)
    {
    }

    void compute();

    float lastFlow[3] = {0.0f, 0.0f, 0.0f};
};

} // namespace Nimbral
