#include "estimator_state_error.h"

#include "controller_manager_impl.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"

namespace Mirel
{

void EstimatorStateError::onEnter()
{
    NIMBRAL_LOG(LOG_ERR, "ESITMATION FSM ERROR STATE ENTRY");
}

// Emergency would take the event as a transition to itself and enter again at every step.
void EstimatorStateError::update()
{
    if (Singleton<DataImpl>::get()->controller_current_state != STATE_EMERGENCY)
        Singleton<ControllerManagerImpl>::get()->postEvent(controller::EVT_EMERGENCY);
}

void EstimatorStateError::onExit() {}

} // namespace Mirel
