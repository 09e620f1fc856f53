// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_emergency.h"

namespace Mirel
{

void ControlStateEmergency::onEnter() {}
void ControlStateEmergency::update() {}
void ControlStateEmergency::onExit() {}

} // namespace Mirel
