// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_takeoff_ground.h"

namespace Mirel
{

void ControlStateTakeoffGround::onEnter() {}
void ControlStateTakeoffGround::update() {}
void ControlStateTakeoffGround::onExit() {}

} // namespace Mirel
