// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_flying.h"

namespace Mirel
{

void ControlStateFlying::onEnter() {}
void ControlStateFlying::update() {}
void ControlStateFlying::onExit() {}

} // namespace Mirel
