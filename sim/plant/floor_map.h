// The floor under the drone: flat at height 0, with raised rectangular steps (a table).
// Heights are upward, in metres; the floor surface in the world's NED frame is at z = -height.
#pragma once

#include <vector>

#include "plant_settings.h"

namespace sim
{

class FloorMap
{
  public:
    void add_step(const FloorStep &step) { steps_.push_back(step); }
    void clear() { steps_.clear(); }
    // The highest surface at (north, east).
    double height_at(double x, double y) const;

  private:
    std::vector<FloorStep> steps_;
};

} // namespace sim
