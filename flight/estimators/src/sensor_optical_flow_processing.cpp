/*
 * Turns the flow vector of a vision record into a speed by scaling it with the estimated height. A
 * record counts as new when it is valid and its flow differs from the last one turned into a
 * speed. Without a new record the previous speed and quality stay in the output.
 */
#include "sensor_optical_flow_processing.h"

#include "nimbral_log.h"

#include <cmath>

namespace Nimbral
{

namespace
{

constexpr float flowTolerance = 1e-5f;

} // namespace

SensorOpticalFlowProcessingRecords::Input
SensorOpticalFlowProcessingRecords::initInput(DataManager &store, const Node &node)
{
    Input in;
    in.data_from_vision = bindInput<DataFromVision>(store, node, "data_from_vision");
    in.estimator_altitude_vision = bindInput<float>(store, node, "estimator_altitude_vision");
    return in;
}

SensorOpticalFlowProcessingRecords::Output
SensorOpticalFlowProcessingRecords::initOutput(DataManager &store, const Node &node)
{
    Output out;
    out.sensorVCamSpeedData = bindOutput<VCamSpeedData>(store, node, "sensorVCamSpeedData");
    return out;
}

SensorOpticalFlowProcessingRecords::Config
SensorOpticalFlowProcessingRecords::initConfig(DataManager &, const Node &)
{
    return {};
}

void SensorOpticalFlowProcessing::compute()
{
    const DataFromVision &vision = *input.data_from_vision;
    bool changed = false;
    // The negated comparison makes a NaN flow count as a change.
    for (int i = 0; i < 3; ++i)
        changed = changed || !(std::fabs(vision.flow[i] - lastFlow[i]) <= flowTolerance);
    VCamSpeedData &measure = *output.sensorVCamSpeedData;
    measure.isNewMeasure = changed && vision.isValid;

    const float height = *input.estimator_altitude_vision;
    // Negated so that a NaN height is rejected as well as a negative one.
    if (!(height >= 0.0f)) {
        for (float &s : measure.speed)
            s = 0.0f;
        NIMBRAL_LOG(LOG_ERR, "estimator_altitude_vision < 0");
        return;
    }
    if (!measure.isNewMeasure)
        return;
    for (int i = 0; i < 3; ++i) {
        // A height of 2 and a flow of 0.5 give a speed of 1.
        measure.speed[i] = height * vision.flow[i];
        lastFlow[i] = vision.flow[i];
    }
    measure.quality = vision.quality;
}

} // namespace Nimbral
