// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_cem_fake.h"

namespace Mirel
{

void ControlStateCEMFake::onEnter() {}
void ControlStateCEMFake::update() {}
void ControlStateCEMFake::onExit() {}

} // namespace Mirel
