/*
 * Feeds a recorded flight to the engine one step at a time. The constructor loads the recording
 * and builds the engine on this object's own buffers; step() fills them and runs one computation,
 * after which segment() maps the controller state to a flight phase.
 */
#include "engine_replay.h"

#include <stdlib.h>

#include "control_events.h"
#include "nimbral.h"

namespace engine_replay
{

const char *const segmentNames[segmentCount] = {"ground", "takeoff", "hover", "landing"};

Replay::Replay(const char *recordPath) : steps(flight_record::read(recordPath))
{
    if (steps.empty())
        return;
    // The board tree of the build: the shipped configuration under /etc/nimbral.
    setenv("BOARD_ROOT", NIMBRAL_BENCH_BOARD_ROOT, 1);
    // These pointers lead into this same object, so a copied Replay would still point at the old
    // one's buffers.
    command.command.speeds = speeds;
    sample.gyro_samples = &sample.gyro_fifo;
    sample.acc_samples = &sample.acc_fifo;
    NIMBRAL_new(&sample, &command, &halValue, "not_supported", 0, "brick", "default");
}

void Replay::step(size_t i)
{
    const flight_record::Step &s = steps[i];
    if (s.vision)
        NIMBRAL_set_vision_data(s.flow[0], s.flow[1], s.flow[2], s.flowValid, s.quality);
    if (s.command == flight_record::takeoff)
        NIMBRAL_takeoff_command();
    else if (s.command == flight_record::landing)
        NIMBRAL_landing_command();
    HAL_acquisition_copy(&sample, &s.sample);
    NIMBRAL_compute(&sample, &command);
}

Segment Replay::segment() const
{
    // STATE_TAKEOFF_GROUND already counts as takeoff and STATE_WAIT_MOTOR_BRAKING still as
    // landing; a state not listed falls to ground.
    switch (NIMBRAL_get_controller_state()) {
    case Mirel::STATE_TAKEOFF_GROUND:
    case Mirel::STATE_TAKEOFF:
        return takeoff;
    case Mirel::STATE_HOVERING:
        return hover;
    case Mirel::STATE_LANDING:
    case Mirel::STATE_WAIT_MOTOR_BRAKING:
        return landing;
    default:
        return ground;
    }
}

} // namespace engine_replay
