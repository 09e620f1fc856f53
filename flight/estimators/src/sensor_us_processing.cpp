/*
 * Picks one echo from each ultrasound measure, converts its track to an altitude and watches those
 * altitudes for a sensor whose readings hardly vary. The order in compute() matters: the echo
 * selection writes the altitude, the new-measure test writes its flag, and the defect test reads
 * both back from the outputs. The chosen echo and its index persist between measures, so that the
 * next selection can follow the same echo. The mode command is handled apart from compute().
 */
#include "sensor_us_processing.h"

#include "math_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Nimbral
{

namespace
{

constexpr uint16_t continuesNone = 0x20;
constexpr uint16_t linkIndexMask = 0x1f;
constexpr int32_t noDistance = 1000;
constexpr int32_t deficitLimit = 500;
constexpr float metresPerSample = 0.0012849584f;
constexpr uint8_t lowPowerMode = 1;

} // namespace

SensorUSProcessingRecords::Input SensorUSProcessingRecords::initInput(DataManager &store,
                                                                      const Node &node)
{
    Input in;
    in.hal_sensors_cmd = bindInput<HAL_command_t>(store, node, "hal_sensors_cmd");
    in.hal_ultrasound_si =
        bindInput<HAL_ultrasound_SI_t>(store, node, "hal_sensors_data.HAL_ultrasound_SI");
    in.estimator_altitude_us_raw = bindInput<float>(store, node, "estimator_altitude_us_raw");
    in.controller_current_state = bindInput<uint32_t>(store, node, "controller_current_state");
    in.controller_is_flying = bindInput<bool>(store, node, "controller_is_flying");
    return in;
}

SensorUSProcessingRecords::Output SensorUSProcessingRecords::initOutput(DataManager &store,
                                                                        const Node &node)
{
    Output out;
    out.hal_sensors_cmd = bindOutput<HAL_command_t>(store, node, "hal_sensors_cmd");
    out.estimator_altitude_us_raw = bindOutput<float>(store, node, "estimator_altitude_us_raw");
    out.ultrasoundNewMeasure = bindOutput<bool>(store, node, "ultrasoundNewMeasure");
    out.USisDefective = bindOutput<bool>(store, node, "USisDefective");
    return out;
}

SensorUSProcessingRecords::Config SensorUSProcessingRecords::initConfig(DataManager &store,
                                                                        const Node &node)
{
    Config cfg;
    cfg.us_transit_high_to_low = bindConfig<float>(store, node, "us_transit_high_to_low");
    cfg.us_transit_count = bindConfig<int32_t>(store, node, "us_transit_count");
    cfg.us_transit_low_to_high = bindConfig<float>(store, node, "us_transit_low_to_high");
    cfg.us_mode_low_power = bindConfig<int32_t>(store, node, "us_mode_low_power");
    cfg.us_mode_high_power = bindConfig<int32_t>(store, node, "us_mode_high_power");
    cfg.ultrasound_cmd_set_mode = bindConfig<int32_t>(store, node, "ultrasound_cmd_set_mode");
    cfg.altitudeUSSensorBias = bindConfig<float>(store, node, "altitudeUSSensorBias");
    cfg.ultrasoundDefectiveMaxNoise = bindConfig<float>(store, node, "ultrasoundDefectiveMaxNoise");
    cfg.ultrasoundDefectiveMinNoise = bindConfig<float>(store, node, "ultrasoundDefectiveMinNoise");
    cfg.ultrasoundDefectiveBufferSize =
        bindConfig<uint32_t>(store, node, "ultrasoundDefectiveBufferSize");
    return cfg;
}

SensorUSProcessing::SensorUSProcessing(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node), selectedEcho(input.hal_ultrasound_si->current_echoes.echoes[0])
{
    // Reserving the full window lets detectDefect() fill it without reallocating, provided the
    // configured size does not grow later.
    noiseWindow.reserve(*config.ultrasoundDefectiveBufferSize);
}

void SensorUSProcessing::compute()
{
    if (input.hal_ultrasound_si->new_measure)
        selectEcho();
    *output.ultrasoundNewMeasure = detectNewMeasure();
    detectDefect();
}

void SensorUSProcessing::selectEcho()
{
    const HAL_ultrasound_echo_list_t &list = input.hal_ultrasound_si->current_echoes;
    // The cap keeps the loop inside HAL_US_MAX_ECHOES entries even if the record reports more.
    const uint32_t count = std::min<uint32_t>(list.count, HAL_US_MAX_ECHOES);
    uint32_t strongest = 0, closest = 0;
    // bestDistance doubles as a marker: left at noDistance, it means that no linked echo lies
    // closer than 1000 to the previous track.
    int32_t bestAmplitude = 0, bestDistance = noDistance;
    bool usable = false;
    for (uint32_t k = 0; k < count; ++k) {
        const HAL_ultrasound_echo_t &echo = list.echoes[k];
        // A precedent of 0x23 has the 0x20 bit and is skipped; 0x03 links the echo to index 3,
        // which is compared with the index chosen last time.
        if (echo.precedent & continuesNone)
            continue;
        usable = true;
        if (echo.max_value > bestAmplitude) {
            strongest = k;
            bestAmplitude = echo.max_value;
        }
        if ((echo.precedent & linkIndexMask) == selectedIndex) {
            const int32_t distance = std::abs(int32_t(echo.track) - int32_t(selectedEcho.track));
            if (distance < bestDistance) {
                closest = k;
                bestDistance = distance;
            }
        }
    }
    // With nothing usable the altitude becomes 0, which detectDefect() treats as not defective.
    // The selected echo, its index and the deficit are kept, so following can resume with the next
    // usable list.
    if (!usable) {
        *output.estimator_altitude_us_raw = 0.0f;
        return;
    }

    uint32_t chosen = strongest;
    // Without a linked echo the strongest one is taken. On equal amplitudes the linked echo wins,
    // so a tie causes no jump. Either way the deficit starts again from zero.
    if (bestDistance == noDistance ||
        list.echoes[closest].max_value == list.echoes[strongest].max_value) {
        chosen = bestDistance == noDistance ? strongest : closest;
        amplitudeDeficit = 0;
    } else {
        // A stronger echo has to beat the followed one for some time before it takes over. With
        // amplitudes of 500 and 300 the deficit grows by 200 a measure: at 200 and 400 the
        // followed echo is kept, at 600 the strongest is chosen and the deficit cleared.
        amplitudeDeficit += list.echoes[strongest].max_value - list.echoes[closest].max_value;
        if (amplitudeDeficit < deficitLimit)
            chosen = closest;
        else
            amplitudeDeficit = 0;
    }
    selectedIndex = chosen;
    // The copied track is the reference for the next distance test. A track of 1000 gives about
    // 1.285 before the bias is subtracted.
    selectedEcho = list.echoes[chosen];
    *output.estimator_altitude_us_raw =
        static_cast<float>(selectedEcho.track) * metresPerSample - *config.altitudeUSSensorBias;
}

bool SensorUSProcessing::detectNewMeasure()
{
    const HAL_ultrasound_SI_t &us = *input.hal_ultrasound_si;
    // A changed counter is enough without the flag. selectEcho() has not run in such a step, so
    // the altitude is the one already stored.
    if (us.new_measure || us.reserved2 != lastMeasureCounter) {
        lastMeasureCounter = us.reserved2;
        return true;
    }
    return false;
}

void SensorUSProcessing::detectDefect()
{
    if (!*output.ultrasoundNewMeasure)
        return;
    const float a = *output.estimator_altitude_us_raw;
    // The larger of the last two altitude changes, so one jump keeps the window untouched for two
    // measures. The negated test below also sends a NaN altitude to the not-defective branch.
    const float jump =
        std::max(std::fabs(a - previousAltitude), std::fabs(previousAltitude - altitudeBefore));
    if (!(jump < *config.ultrasoundDefectiveMaxNoise) || Utils::isZero(a)) {
        *output.USisDefective = false;
    } else {
        // The size must be at least 1, as it is the modulus of the index. The index advances while
        // the window fills too, so after n pushes it is back at its start and the oldest value is
        // overwritten first.
        const uint32_t n = *config.ultrasoundDefectiveBufferSize;
        if (noiseWindow.size() < n)
            noiseWindow.push_back(a);
        else
            noiseWindow[windowIndex] = a;
        windowIndex = (windowIndex + 1) % n;
        // A full window whose spread does not exceed the minimum noise marks the sensor defective;
        // a partly filled one cannot.
        const auto [low, high] = std::minmax_element(noiseWindow.begin(), noiseWindow.end());
        *output.USisDefective =
            *high - *low <= *config.ultrasoundDefectiveMinNoise && noiseWindow.size() == n;
    }
    altitudeBefore = previousAltitude;
    previousAltitude = a;
}

void SensorUSProcessing::updateModeCommand()
{
    if (input.hal_sensors_cmd->ultrasound_mode != lowPowerMode)
        return;
    HAL_command_t &command = *output.hal_sensors_cmd;
    // OR-ing adds the set-mode bits and leaves other pending command bits as they are.
    command.HAL_ultrasound_command |= *config.ultrasound_cmd_set_mode;
    command.ultrasound_mode = static_cast<uint8_t>(*config.us_mode_high_power);
}

} // namespace Nimbral
