// The user manager's record in force.
#include "azurn_app_notify.h"

#include "azurn_record.h"

AZURN_RECORD_CALLS(AZURN_APP_NOTIFY, Azurn_RegisterAppNotify, Azurn_AppNotify)

extern "C" void Azurn_NotifyApps(uint32_t msgId, uintptr_t param)
{
    if (const AZURN_APP_NOTIFY *apps = Azurn_AppNotify())
        apps->notify(msgId, param);
}
