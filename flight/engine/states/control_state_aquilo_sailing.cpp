// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_aquilo_sailing.h"

namespace Mirel
{

void ControlStateAquiloSailing::onEnter() {}
void ControlStateAquiloSailing::update() {}
void ControlStateAquiloSailing::onExit() {}

} // namespace Mirel
