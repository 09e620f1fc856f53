// Its entry, step and exit join this file with the state's own behaviour.
#include "control_state_wait_motor_braking.h"

namespace Mirel
{

void ControlStateWaitMotorBraking::onEnter() {}
void ControlStateWaitMotorBraking::update() {}
void ControlStateWaitMotorBraking::onExit() {}

} // namespace Mirel
