/* The connection and security manager's pieces that the controller start-up uses: the
 * friendly name, the delayed-connection table and the authentication switch. */
#pragma once

#include <stdint.h>

#define BTK_LOCAL_NAME_SIZE 64u

extern "C" {
/* At most 63 characters and the terminating zero. */
extern char BtKLocalName[BTK_LOCAL_NAME_SIZE];
/* Device addresses waiting for a connection; all zero: free. */
extern uint8_t BtKDelayedConnTab[6][6];
extern uint8_t BtKAuthenticationDisabled;

const char *BtK_CM_BBGetFriendlyName(void);
/* Keeps at most 63 characters of the name; none gives the built-in default the first time
 * only. Sent to the controller (name and extended inquiry response) when the layer is up. */
void BtK_CM_BBSetFriendlyName(const char *name);
void BtK_ConnectionDelayedInit(void);
void BtK_ConnectionDelayedTimerEraseEntry(uint32_t index);
/* Authentication on (1) or off (0), sent as Write Authentication Enable. */
void BtK_SM_EnableAuth(uint8_t enable);
}
