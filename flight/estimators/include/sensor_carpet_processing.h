// The floor-pattern processing's bindings and telemetry: nothing runs a step of it, so its
// outputs keep what the engine's shared state gives them.
#pragma once

#include "algorithm_block.h"
#include "parameter_records.h"
#include "vision_records.h"

#include <Eigen/Core>

#include <cstdint>

namespace Nimbral
{

struct SensorCarpetProcessingRecords {
    struct Input {
        const bool *vision_magic_carpet_is_ok;
        const bool *controller_is_flying;
        const VisionCarpetDetection *dataForCarpetDetection;
    };
    struct Output {
        bool *vision_magic_carpet_is_ok;
        bool *newDataFromMagicCarpet;
        Eigen::Vector3f *estimator_drone_position_m;
    };
    struct Config {
        const uint32_t *nbPtMCMem;
        const float *positionMCVarThreshold;
        const float *adcTs;
        const float *maxTimeNotVisionS;
        const BlackboxMode *mBlackboxMode;
        const int32_t *minNbPatternForEstimation;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class SensorCarpetProcessing : public AlgorithmBlock<SensorCarpetProcessingRecords>
{
  public:
    // Registers the five carpet entries when the "magicCarpet" or "fvt5_debug" group is on.
    SensorCarpetProcessing(DataManager &store, const Node &node);

    float mc_position_x = 0.0f;
    float mc_position_y = 0.0f;
    float mc_position_z = 0.0f;
    float mc_position_psi = 0.0f;
    int32_t mc_nb_patterns = 0;
};

} // namespace Nimbral
