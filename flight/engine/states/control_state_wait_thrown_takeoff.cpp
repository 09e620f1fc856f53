// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_wait_thrown_takeoff.h"

namespace Mirel
{

void ControlStateWaitThrownTakeoff::onEnter() {}
void ControlStateWaitThrownTakeoff::update() {}
void ControlStateWaitThrownTakeoff::onExit() {}

} // namespace Mirel
