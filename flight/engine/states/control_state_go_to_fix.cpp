// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_go_to_fix.h"

namespace Mirel
{

void ControlStateGoToFix::onEnter() {}
void ControlStateGoToFix::update() {}
void ControlStateGoToFix::onExit() {}

} // namespace Mirel
