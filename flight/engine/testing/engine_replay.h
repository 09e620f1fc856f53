// A fresh engine built from the shipped configuration, stepped through a recorded flight in the
// order it was flown. The engine lives as long as the process: one replay a process.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "flight_record.h"
#include "hal_command.h"

namespace engine_replay
{

// The control states a step ends in, grouped.
enum Segment { ground, takeoff, hover, flying, goToFix, flip, landing, emergency, segmentCount };
extern const char *const segmentNames[segmentCount];

class Replay
{
  public:
    // Empty when the recording cannot be read (the engine is then not built). The engine reads
    // its configuration under boardRoot.
    Replay(const char *recordPath, const char *boardRoot);
    size_t size() const { return steps.size(); }
    // Step i (in order, once each): its vision input and command, then the engine step.
    void step(size_t i);
    // The segment the engine is in after its last step.
    Segment segment() const;
    // What the last step produced, folded into the digest h: the command to the HAL (motor
    // speeds, ultrasound, LEDs, headlights), the control state, the navigation values and every
    // value of the blackbox record, bit for bit.
    uint64_t digestOutputs(uint64_t h) const;

  private:
    std::vector<flight_record::Step> steps;
    HAL_acquisition_t sample{};
    HAL_command_t command{};
    uint16_t speeds[4]{};
    int halValue = 0;
    mutable std::vector<float> record;
};

// The outputs of a replay, one digest per block of steps in flight order: what a change that
// must keep every result checks itself against (recorded_digests.h).
class OutputDigests
{
  public:
    static constexpr size_t stepsPerDigest = 100;
    // After each step of the replay, in order.
    void afterStep(const Replay &replay);
    const std::vector<uint64_t> &blocks() const { return digests; }

  private:
    uint64_t h = 0;
    size_t steps = 0;
    std::vector<uint64_t> digests;
};
// The recorded digests of this processor family for the recording at recordPath:
// "<recording without .rec.gz>.<family>.digests" beside it.
std::string digestsPathFor(const std::string &recordPath);

} // namespace engine_replay
