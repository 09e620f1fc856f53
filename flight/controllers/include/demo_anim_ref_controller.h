// Scripted attitude animations of the demonstration state: yaw turns, single-step kicks, sine
// oscillations of one axis and a circle of the two tilt axes, as angle offsets added to the
// tilt and yaw input. A non-zero start request (re)starts an animation; it runs for its duration.
#pragma once

#include "algorithm_block.h"

#include <Eigen/Core>

#include <cstdint>

namespace Nimbral
{

struct DemoAnimRefControllerRecords {
    struct Input {
        const Eigen::Vector3f *ref_angles_demo;
        const int32_t *state_control_anim_script;
        const int32_t *anim_enum_script;
        const float *anim_start_amplitude;
        const float *anim_start_frequence;
        const float *anim_start_duration;
    };
    struct Output {
        Eigen::Vector3f *ref_angles_demo;
        int32_t *state_control_anim_script;
    };
    struct Config {
        const float *adcTs;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class DemoAnimRefController : public AlgorithmBlock<DemoAnimRefControllerRecords>
{
  public:
    DemoAnimRefController(DataManager &store, const Node &node);

    void compute();
    // The request, script, amplitude (to rad), duration and frequency of this step.
    void latchInputs();

    float animElapsedTime = 0.0f;
    float animPhaseTime = 0.0f;
    int32_t animRequest = 0;
    int32_t animScript = 0;
    float animAmplitude = 0.0f;
    float animDuration = 0.0f;
    float animFrequency = 0.0f;
    struct Angles {
        float y, x, z;
    } animAngles{};

  private:
    void applyScript(float period);
    void applyPulses(float period);
};

} // namespace Nimbral
