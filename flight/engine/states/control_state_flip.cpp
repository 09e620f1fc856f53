// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_flip.h"

namespace Mirel
{

void ControlStateFlip::onEnter() {}
void ControlStateFlip::update() {}
void ControlStateFlip::onExit() {}

} // namespace Mirel
