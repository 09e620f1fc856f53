// Link power-mode changes, passed to the applications.
#include "blt_pum.h"

#include "azurn_msgs.h"
#include "blm_user.h"
#include "blt_pum_events.h"
#include "blt_pum_user.h"

extern "C" {

// A mode change for which BLT_PUM_EventUser finds no user is dropped without a notification, yet
// still returns 1, so BLT_PUM_Main does not look at its id again.
uint32_t BLT_PUM_Main_EVT_BT_Mode_Process(uint32_t msgId, uint32_t param)
{
    switch (msgId) {
    case MBT_MODE_CMODE_ACTIVE:
    case MBT_MODE_CMODE_HOLD:
    case MBT_MODE_CMODE_SNIFF:
    case MBT_MODE_CMODE_PARK:
    case MBT_MODE_CMODE_ERROR:
        if (BLT_PUM_EventUser(param) != nullptr)
            BLT_PUM_Notify(msgId, param);
        return 1;
    default:
        return 0;
    }
}
}
