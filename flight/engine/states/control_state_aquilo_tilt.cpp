// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_aquilo_tilt.h"

namespace Mirel
{

void ControlStateAquiloTilt::onEnter() {}
void ControlStateAquiloTilt::update() {}
void ControlStateAquiloTilt::onExit() {}

} // namespace Mirel
