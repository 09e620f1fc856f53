// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_hovering_rescue.h"

namespace Mirel
{

void ControlStateHoveringRescue::onEnter() {}
void ControlStateHoveringRescue::update() {}
void ControlStateHoveringRescue::onExit() {}

} // namespace Mirel
