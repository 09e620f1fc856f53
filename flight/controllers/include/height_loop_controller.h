// The vertical control: a PID on the height and vertical-speed errors with named gain sets
// blended by horizontal speed, the feed-forward that carries the weight (ramped at take-off), and
// the tilt compensation of both collective commands.
#pragma once

#include "algorithm_block.h"
#include "param_set.h"
#include "parameter_records.h"

#include <Eigen/Core>

#include <cstdint>
#include <string_view>

namespace Nimbral
{

struct HeightLoopControllerRecords {
    struct Input {
        const float *estimator_altitude;
        const float *controllerHeightRef;
        const float *controllerVerticalSpeedRef;
        const float *usr_cmd_vertical_speed;
        const Eigen::Vector3f *estimator_v_horz_m_s;
        const float *estCosThetaCosPhi;
        const bool *estimator_use_US;
        const float *controller_height_trajectory_ff;
        const float *gpsAltitude_m;
        const bool *gpsDataOk;
    };
    struct Output {
        float *controller_motor_cmd_ff;
        float *controller_motor_cmd_height;
        float *controller_motor_cmd_height_compensated;
        float *controller_motor_cmd_ff_compensated;
    };
    struct Config {
        const float *maxHeightIntegralCommand;
        const float *heightCommandMax;
        const float *heightFeedforwardCommandMin;
        const float *heightFeedforwardCommandMax;
        const float *heightCommandCompensationMax;
        const float *minAltitudeCommandeForSecondSlope;
        const float *RpmFfMaxForTakeOff;
        const float *altitudeCommandSecondSlopeForTakeOff;
        const float *altitudeCommandFirstSlopeForTakeOff;
        const float *ffForRolling;
        const float *userCmdGainRolling;
        const Eigen::Vector2f *horzSpeedThreshold;
        const Eigen::Vector3f *controlGainsCoeffHeightEfficiency;
        const ParamSet<ControlGainsPID> *ctrlGainAltitudeSet;
        const bool *enableAltitudeGainSpeedScaling;
        const int32_t *altitudeGainUSUnavailableCount;
        const float *adcTs;
        const float *initFeedforwardForTakeoff;
        const EmergencyLandingParameters *emergencyLandingParameters;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class HeightLoopController : public AlgorithmBlock<HeightLoopControllerRecords>
{
  public:
    // Starts from zero with the "Default" gains, or zero gains when the set has none.
    HeightLoopController(DataManager &store, const Node &node);

    void compute();
    void reset();
    // A name the set does not hold leaves the gains as they are. No string is built.
    void setGains(std::string_view name);
    void selectGainsFromUltrasound();
    void rampTakeoffFeedforward();
    void setHoverFeedforward();
    void setFeedforward(float value);
    void computeRollingCommand();
    void compensateHeightCommand();
    void compensateFeedforward();
    float computeSpeedScalingFactor() const;

    int32_t stepsWithoutUltrasound = 0;
    ControlGainsPID gains;
    float integral = 0.0f;
    float heightCommand = 0.0f;
    float feedforward = 0.0f;

  private:
    float compensationFactor() const;
    void publishFeedforward();
};

} // namespace Nimbral
