/* How the code shared below every layer tells the applications: the user manager registers one
 * record as it makes its application lists, and the shared code notifies through the record in
 * force, the idle one before: no application can be listening yet. */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct AZURN_APP_NOTIFY {
    /* (message, pointer-sized parameter) announces the message to every registered application
     * and listener, without acknowledgement (idle: nobody hears). */
    void (*notify)(uint32_t msgId, uintptr_t param);
} AZURN_APP_NOTIFY;

void Azurn_RegisterAppNotify(const AZURN_APP_NOTIFY *notify); /* NULL removes */
/* In force; Azurn_IdleAppNotify when none is. */
const AZURN_APP_NOTIFY *Azurn_AppNotify(void);
extern const AZURN_APP_NOTIFY Azurn_IdleAppNotify;

/* Through the record in force. */
void Azurn_NotifyApps(uint32_t msgId, uintptr_t param);
}
