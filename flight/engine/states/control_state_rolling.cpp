// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_rolling.h"

namespace Mirel
{

void ControlStateRolling::onEnter() {}
void ControlStateRolling::update() {}
void ControlStateRolling::onExit() {}

} // namespace Mirel
