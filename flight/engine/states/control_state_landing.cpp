// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_landing.h"

namespace Mirel
{

void ControlStateLanding::onEnter() {}
void ControlStateLanding::update() {}
void ControlStateLanding::onExit() {}

} // namespace Mirel
