// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_aquilo_flat_position.h"

namespace Mirel
{

void ControlStateAquiloFlatPosition::onEnter() {}
void ControlStateAquiloFlatPosition::update() {}
void ControlStateAquiloFlatPosition::onExit() {}

} // namespace Mirel
