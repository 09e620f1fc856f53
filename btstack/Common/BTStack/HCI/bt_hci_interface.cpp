#include "bt_hci_interface.h"

#include "azurn_assert.h"
#include "bt_hci_conn.h"
#include "bt_hci_security.h"

#include <string.h>

extern "C" {

char BtKLocalName[BTK_LOCAL_NAME_SIZE];
uint8_t BtKDelayedConnTab[6][6];
uint8_t BtKAuthenticationDisabled;

const char *BtK_CM_BBGetFriendlyName(void)
{
    return BtKLocalName;
}

void BtK_ConnectionDelayedInit(void)
{
    memset(BtKDelayedConnTab, 0, sizeof BtKDelayedConnTab);
}

void BtK_ConnectionDelayedTimerEraseEntry(uint32_t index)
{
    if (!AZURN_CHECK(index < BTH_MAX_CONN, "index < BTH_MAX_CONN"))
        return;
    memset(BtKDelayedConnTab[index], 0, sizeof BtKDelayedConnTab[index]);
}

void BtK_SM_EnableAuth(uint8_t enable)
{
    BtKAuthenticationDisabled = enable == 0 ? 1 : 0;
    BtH_EnableAuth(enable);
}
}
