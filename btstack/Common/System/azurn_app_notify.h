/* How the code shared below every layer tells the applications: the user manager registers one
 * record as it makes its application lists, and the shared code notifies through the record in
 * force. With none registered no application can be listening, and the notification goes
 * nowhere. */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct AZURN_APP_NOTIFY {
    /* (message, pointer-sized parameter) announces the message to every registered application
     * and listener, without acknowledgement. */
    void (*notify)(uint32_t msgId, uintptr_t param);
} AZURN_APP_NOTIFY;

void Azurn_RegisterAppNotify(const AZURN_APP_NOTIFY *notify); /* NULL removes */
const AZURN_APP_NOTIFY *Azurn_AppNotify(void);                /* in force, NULL if none */

/* Through the record in force; nothing when none is. */
void Azurn_NotifyApps(uint32_t msgId, uintptr_t param);
}
