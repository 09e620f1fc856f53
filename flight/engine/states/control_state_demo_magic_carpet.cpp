// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_demo_magic_carpet.h"

namespace Mirel
{

void ControlStateDemoMagicCarpet::onEnter() {}
void ControlStateDemoMagicCarpet::update() {}
void ControlStateDemoMagicCarpet::onExit() {}

} // namespace Mirel
