// Control state: flip manoeuvre, a full turn about the roll or pitch axis in four phases.
#pragma once

#include "control_events.h"

#include <cstdint>

namespace Mirel
{

class ControlStateFlip : public ControlState
{
  public:
    void onEnter() override;
    void update() override;
    void onExit() override;

    int32_t flipPhase = 0;              // 0 climb, 1 rotation, 2 recovery, 3 finished
    float estimatedFlipDuration = 0.0f; // s
    float savedHeightInput = 0.0f;      // m, put back on exit
    float flipTime = 0.0f;              // s in the rotation and recovery phases
    float rollTarget = 0.0f;            // rad
    float pitchTarget = 0.0f;           // rad
    float climbTime = 0.0f;             // s in the climb phase

  private:
    void climb();
    void rotate();
    void recover();
};

} // namespace Mirel
