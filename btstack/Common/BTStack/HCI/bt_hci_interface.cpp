#include "bt_hci_interface.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_conn.h"
#include "bt_hci_eir.h"
#include "bt_hci_layers.h"
#include "bt_hci_security.h"

#include <string.h>

namespace
{
bool name_set;

void keep_name(const char *name)
{
    strncpy(BtKLocalName, name, BTK_LOCAL_NAME_SIZE - 1);
    BtKLocalName[BTK_LOCAL_NAME_SIZE - 1] = '\0';
    name_set = true;
}
} // namespace

extern "C" {

char BtKLocalName[BTK_LOCAL_NAME_SIZE];
uint8_t BtKDelayedConnTab[6][6];
uint8_t BtKAuthenticationDisabled;

const char *BtK_CM_BBGetFriendlyName(void)
{
    return BtKLocalName;
}

void BtK_CM_BBSetFriendlyName(const char *name)
{
    if (name != nullptr)
        keep_name(name);
    else if (!name_set)
        keep_name(AZURN_DEFAULT_FRIENDLY_NAME);
    else
        OZL_LOG(rt_post, SUP_LOG_INFO, "Friendly Name already set");
    if (Btk_GetBtkLayerState() != 1)
        return;
    BtH_SetLocalName(reinterpret_cast<const uint8_t *>(BtKLocalName), static_cast<uint32_t>(strlen(BtKLocalName)));
    BtH_WriteExtendedInquiryResponse();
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
