// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_disconnection.h"

namespace Mirel
{

void ControlStateDisconnection::onEnter() {}
void ControlStateDisconnection::update() {}
void ControlStateDisconnection::onExit() {}

} // namespace Mirel
