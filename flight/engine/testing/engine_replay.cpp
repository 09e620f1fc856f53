/*
 * Replays a recorded flight through the engine and reduces its outputs to digests. The constructor
 * reads the recording and builds the engine; step() then feeds one recorded step at a time, after
 * which segment() and digestOutputs() read the engine's state. OutputDigests chains the digests of
 * successive steps into blocks, so it must be called once after each step, in order.
 */
#include "engine_replay.h"

#include <stdlib.h>

#include "control_events.h"
#include "nimbral.h"
#include "recorded_digests.h"

namespace engine_replay
{

// Indexed by Segment: the names must keep the order of the enum.
const char *const segmentNames[segmentCount] = {"ground",    "takeoff", "hover",   "flying",
                                                "go-to-fix", "flip",    "landing", "emergency"};

using recorded_digests::fold;

Replay::Replay(const char *recordPath, const char *boardRoot)
    : steps(flight_record::read(recordPath))
{
    if (steps.empty())
        return;
    // The shipped configuration under /etc/nimbral of the board tree.
    setenv("BOARD_ROOT", boardRoot, 1);
    // The command and the sample point into this object, and the engine is given their addresses,
    // so a Replay must stay where it was built.
    command.command.speeds = speeds;
    sample.gyro_samples = &sample.gyro_fifo;
    sample.acc_samples = &sample.acc_fifo;
    NIMBRAL_new(&sample, &command, &halValue, "not_supported", 0, "brick", "default");
    // The engine gives the size in bytes and the buffer counts floats: 400 bytes make 100
    // elements.
    record.resize(static_cast<size_t>(NIMBRAL_get_bbox_record_size()) / sizeof(float));
}

void Replay::step(size_t i)
{
    const flight_record::Step &s = steps[i];
    // Vision data and the user command go in before NIMBRAL_compute(), so that they act in the
    // same step as in the recording. Steps without vision data make no call.
    if (s.vision)
        NIMBRAL_set_vision_data(s.flow[0], s.flow[1], s.flow[2], s.flowValid, s.quality);
    const flight_record::Sticks &k = s.sticks;
    switch (s.command) {
    case flight_record::none:
        break;
    case flight_record::takeoff:
        NIMBRAL_takeoff_command();
        break;
    case flight_record::landing:
        NIMBRAL_landing_command();
        break;
    case flight_record::piloting:
        NIMBRAL_pcmd_command(k.flag, k.pitch, k.roll, k.yaw, k.verticalSpeed);
        break;
    case flight_record::flip:
        NIMBRAL_flip_command(s.flipDirection);
        break;
    case flight_record::emergency:
        NIMBRAL_emergency_command();
        break;
    }
    HAL_acquisition_copy(&sample, &s.sample);
    NIMBRAL_compute(&sample, &command);
}

Segment Replay::segment() const
{
    // Spin-up and climb count as one take-off, and motor braking belongs to the landing. States
    // not listed, such as the wait for a throw, fall under ground.
    switch (NIMBRAL_get_controller_state()) {
    case Mirel::STATE_TAKEOFF_GROUND:
    case Mirel::STATE_TAKEOFF:
        return takeoff;
    case Mirel::STATE_HOVERING:
        return hover;
    case Mirel::STATE_FLYING:
        return flying;
    case Mirel::STATE_GO_TO_FIX:
        return goToFix;
    case Mirel::STATE_FLIP:
        return flip;
    case Mirel::STATE_LANDING:
    case Mirel::STATE_WAIT_MOTOR_BRAKING:
        return landing;
    case Mirel::STATE_EMERGENCY:
    case Mirel::STATE_EMERGENCY_LANDING:
    case Mirel::STATE_EMERGENCY_TIMER:
        return emergency;
    default:
        return ground;
    }
}

// Each fold starts from the previous result, so the order counts: adding, removing or moving a
// value changes the digests and calls for new recorded ones.
uint64_t Replay::digestOutputs(uint64_t h) const
{
    h = fold(h, speeds);
    h = fold(h, HAL_motor_command_type(&command.command));
    h = fold(h, command.HAL_ultrasound_command);
    h = fold(h, command.HAL_leds_command);
    h = fold(h, command.headlights.brightness);
    h = fold(h, NIMBRAL_get_controller_state());
    float nav[7];
    int32_t halReads = 0;
    NIMBRAL_get_navdata_values(&nav[0], &nav[1], &nav[2], &nav[3], &nav[4], &nav[5], &nav[6],
                               &halReads);
    h = fold(h, nav);
    h = fold(h, halReads);
    float motion[4];
    NIMBRAL_get_altitude_and_speed(&motion[0], &motion[1], &motion[2], &motion[3]);
    h = fold(h, motion);
    // Written from a const method, which is why the buffer is mutable; it is reused to avoid an
    // allocation at each step.
    NIMBRAL_get_bbox_record(record.data());
    return fold(h, record.data(), record.size() * sizeof(float));
}

void OutputDigests::afterStep(const Replay &replay)
{
    // The hash restarts at each block, so a difference in one block does not spread to the next
    // through the hash. Steps 0 to 99 give the first digest, and 250 steps give two: a last block
    // that is not full adds none.
    if (steps % stepsPerDigest == 0)
        h = recorded_digests::start;
    h = replay.digestOutputs(h);
    if (++steps % stepsPerDigest == 0)
        digests.push_back(h);
}

std::string digestsPathFor(const std::string &recordPath)
{
    std::string base = recordPath;
    const std::string suffix = ".rec.gz";
    // "flight.rec.gz" becomes "flight"; a path without the suffix, or made of the suffix alone, is
    // kept whole.
    if (base.size() > suffix.size() &&
        base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
        base.resize(base.size() - suffix.size());
    return recorded_digests::pathFor(base);
}

} // namespace engine_replay
