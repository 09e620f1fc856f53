// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_hovering.h"

namespace Mirel
{

void ControlStateHovering::onEnter() {}
void ControlStateHovering::update() {}
void ControlStateHovering::onExit() {}

} // namespace Mirel
