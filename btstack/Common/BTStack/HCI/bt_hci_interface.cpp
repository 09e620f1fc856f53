/*
 * Keeps the local friendly name, and either starts a requested connection or parks its address
 * until the HCI layer can take it. BtK_CM_BBConnReq fills the table of waiting addresses when new
 * connections are not allowed or the old link is still going down. BtK_ConnectionDelayedStart
 * later works through that table, one entry per call, so it has to be called repeatedly to empty
 * it.
 */
#include "bt_hci_interface.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_conn.h"
#include "bt_hci_eir.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_security.h"
#include "btk_layer.h"

#include <string.h>

namespace
{
// Set once a name is stored, so that a later null name cannot put the default back over it.
bool name_set;

void keep_name(const char *name)
{
    strncpy(BtKLocalName, name, BTK_LOCAL_NAME_SIZE - 1);
    // strncpy writes no terminator when the name fills the space it is given.
    BtKLocalName[BTK_LOCAL_NAME_SIZE - 1] = '\0';
    name_set = true;
}

bool is_free(const uint8_t *entry)
{
    static const uint8_t zero[6] = {};
    return memcmp(entry, zero, sizeof zero) == 0;
}

bool is_waiting(const uint8_t *address)
{
    for (const uint8_t *entry : BtKDelayedConnTab)
        if (!is_free(entry) && memcmp(entry, address, 6) == 0)
            return true;
    return false;
}

void wait_for_connection(const uint8_t *address)
{
    for (uint8_t *entry : BtKDelayedConnTab)
        if (is_free(entry)) {
            // Rows are reached through a plain pointer, so the length is written out; sizeof entry
            // would give the pointer's size.
            memcpy(entry, address, 6);
            return;
        }
    AZURN_CHECK(false, "free entry in BtKDelayedConnTab");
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

// The name is stored even while the layer is down. A null name then serves to send the stored one
// once the layer is up.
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
    BtH_SetLocalName(reinterpret_cast<const uint8_t *>(BtKLocalName),
                     static_cast<uint32_t>(strlen(BtKLocalName)));
    BtH_WriteExtendedInquiryResponse();
}

void BtK_CM_BBConnReq(const uint8_t *address)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", __func__);
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        return;
    if (BtH_IsPendingConn(address) != 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "conn is pending");
        return;
    }
    // Keeps a repeated request from taking a second row of the table.
    if (is_waiting(address))
        return;
    const uint16_t link = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    if (link == BTH_INVALID_IDX) {
        if (BtH_IsNewConnAllowed() != 0)
            BtH_LP_ConnectReq(address);
        else
            wait_for_connection(address);
    } else if (BtH_GetDirectionFromIddx(link) == BTH_DIR_DISCONNECTING) {
        // Connected again once the disconnection is over.
        wait_for_connection(address);
    } else {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Are you sure to be disconnected ?");
    }
}

// Rows are served in table order, not order of arrival: a new address put in a freed row 0 goes
// before one already in row 1.
void BtK_ConnectionDelayedStart(void)
{
    for (uint8_t *entry : BtKDelayedConnTab) {
        if (is_free(entry))
            continue;
        const uint16_t link = BtH_Find_Link_Idx(entry, BTH_LINK_ACL);
        if (link == BTH_INVALID_IDX) {
            if (BtH_IsNewConnAllowed() != 0) {
                // The row itself is the address argument, so it is cleared only after the call.
                BtH_LP_ConnectReq(entry);
                memset(entry, 0, 6);
            }
        } else if (BtH_GetDirectionFromIddx(link) == BTH_DIR_DISCONNECTING) {
            OZL_LOG(rt_post, SUP_LOG_WARN, "%s: ACL is Disconnecting", "BtK_CM_BBConnReq_delayed");
        } else {
            memset(entry, 0, 6);
        }
        // Ends at the first occupied row even if it could not be started; that row stays and holds
        // back those behind it until it connects or is erased.
        return;
    }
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
    // The flag has the opposite sense of the argument: enable 0 stores 1, other values store 0.
    BtKAuthenticationDisabled = enable == 0 ? 1 : 0;
    BtH_EnableAuth(enable);
}
}
