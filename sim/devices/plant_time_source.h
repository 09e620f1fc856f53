// The plant's lockstep as the platform's time source: every time read and wait of the program
// on the board follows the plant's time (see sim/plant/lockstep.h).
#pragma once

namespace sim
{
class Lockstep;
}

namespace sim_devices
{

// Registers the lockstep as the time source; null gives the program the host's clock again.
void serve_plant_time(sim::Lockstep *lockstep);

} // namespace sim_devices
