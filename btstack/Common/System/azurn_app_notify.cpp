// The user manager's record in force.
#include "azurn_app_notify.h"

#include "azurn_record.h"

// Its empty function lets Azurn_NotifyApps call through the record in force without a null test.
extern "C" const AZURN_APP_NOTIFY Azurn_IdleAppNotify = {[](uint32_t, uintptr_t) {}};

AZURN_RECORD_CALLS(AZURN_APP_NOTIFY, Azurn_RegisterAppNotify, Azurn_AppNotify, Azurn_IdleAppNotify)

extern "C" void Azurn_NotifyApps(uint32_t msgId, uintptr_t param)
{
    Azurn_AppNotify()->notify(msgId, param);
}
