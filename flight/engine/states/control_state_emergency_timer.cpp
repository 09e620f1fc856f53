// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_emergency_timer.h"

namespace Mirel
{

void ControlStateEmergencyTimer::onEnter() {}
void ControlStateEmergencyTimer::update() {}
void ControlStateEmergencyTimer::onExit() {}

} // namespace Mirel
