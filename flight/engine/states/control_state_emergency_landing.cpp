// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_emergency_landing.h"

namespace Mirel
{

void ControlStateEmergencyLanding::onEnter() {}
void ControlStateEmergencyLanding::update() {}
void ControlStateEmergencyLanding::onExit() {}

} // namespace Mirel
