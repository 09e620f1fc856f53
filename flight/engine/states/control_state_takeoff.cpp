// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_takeoff.h"

namespace Mirel
{

void ControlStateTakeoff::onEnter() {}
void ControlStateTakeoff::update() {}
void ControlStateTakeoff::onExit() {}

} // namespace Mirel
