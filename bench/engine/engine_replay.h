// A fresh engine built from the shipped configuration, stepped through a recorded flight in the
// order it was flown. The engine lives as long as the process: one replay a process.
#pragma once

#include <stddef.h>

#include <vector>

#include "flight_record.h"
#include "hal_command.h"

namespace engine_replay
{

enum Segment { ground, takeoff, hover, landing, segmentCount };
extern const char *const segmentNames[segmentCount];

class Replay
{
  public:
    // Empty when the recording cannot be read (the engine is then not built).
    explicit Replay(const char *recordPath);
    size_t size() const { return steps.size(); }
    // Step i (in order, once each): its vision input and command, then the engine step.
    void step(size_t i);
    // The segment the engine is in after its last step.
    Segment segment() const;

  private:
    std::vector<flight_record::Step> steps;
    HAL_acquisition_t sample{};
    HAL_command_t command{};
    uint16_t speeds[4]{};
    int halValue = 0;
};

} // namespace engine_replay
