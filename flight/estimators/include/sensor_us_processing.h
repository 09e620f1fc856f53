// One ultrasound altitude per acquisition: follows the echo chosen at the previous acquisition
// through the HAL's link bits and falls back to the strongest; flags a new measure and a frozen
// reading; asks for the high-power mode in flight.
#pragma once

#include "algorithm_block.h"
#include "hal_records.h"

#include <cstdint>
#include <vector>

namespace Nimbral
{

struct SensorUSProcessingRecords {
    struct Input {
        const HAL_command_t *hal_sensors_cmd;
        const HAL_ultrasound_SI_t *hal_ultrasound_si;
        const float *estimator_altitude_us_raw;
        const uint32_t *controller_current_state;
        const bool *controller_is_flying;
    };
    struct Output {
        HAL_command_t *hal_sensors_cmd;
        float *estimator_altitude_us_raw;
        bool *ultrasoundNewMeasure;
        bool *USisDefective;
    };
    struct Config {
        const float *us_transit_high_to_low;
        const int32_t *us_transit_count;
        const float *us_transit_low_to_high;
        const int32_t *us_mode_low_power;
        const int32_t *us_mode_high_power;
        const int32_t *ultrasound_cmd_set_mode;
        const float *altitudeUSSensorBias;
        const float *ultrasoundDefectiveMaxNoise;
        const float *ultrasoundDefectiveMinNoise;
        const uint32_t *ultrasoundDefectiveBufferSize;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class SensorUSProcessing : public AlgorithmBlock<SensorUSProcessingRecords>
{
  public:
    // The noise window is reserved here for its configured length.
    SensorUSProcessing(DataManager &store, const Node &node);

    void compute();
    void updateModeCommand();

    bool detectNewMeasure();
    void detectDefect();

    uint32_t selectedIndex = 0;
    HAL_ultrasound_echo_t selectedEcho;
    int32_t amplitudeDeficit = 0;
    uint32_t lastMeasureCounter = 0;
    float previousAltitude = 0.0f;
    float altitudeBefore = 0.0f;
    std::vector<float> noiseWindow;
    uint32_t windowIndex = 0;

  private:
    void selectEcho();
};

} // namespace Nimbral
