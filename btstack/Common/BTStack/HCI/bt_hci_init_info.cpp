// The start-up's small services: the init-information slots, the settings the other layers
// read, the stack's buffer pools, the HCI mutex of a link and the low-power hooks.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_csr.h"
#include "bt_hci_init.h"
#include "btk_buf.h"

#include <string.h>

namespace
{
bool pools_created;
} // namespace

extern "C" {

void BtH_SetInitInfo(uint32_t slot, void *record)
{
    if (!AZURN_CHECK(slot < BTH_INITINFO_SLOTS, "slot < BTH_INITINFO_SLOTS"))
        return;
    BtH_InitInfo[slot] = record;
    // The CSR driver keeps the record it found: a new one is read at its next use.
    if (slot == BTH_INITINFO_CSR)
        BtHCsrInfo = nullptr;
}

void *BtH_GetInitInfo(void)
{
    for (void *record : BtH_InitInfo)
        if (record != nullptr)
            return record;
    return nullptr;
}

BtH_LocalVersion *BtH_GetLocalVersionInfos(void)
{
    return &BtHHost.localVersion;
}

void BtH_SetPageScanConfig(uint8_t repetitionMode, uint8_t mode)
{
    BtHStartUp.pageScanRepetitionMode = repetitionMode;
    BtHStartUp.pageScanMode = mode;
}

uint8_t BtH_GetMaxACLRetries(void)
{
    return BtHStartUp.maxAclRetries;
}

void BtH_SetMaxACLRetries(uint8_t retries)
{
    BtHStartUp.maxAclRetries = retries;
}

uint16_t BtH_GetBtLLPMaxPktSize(void)
{
    return BtHStartUp.llpMaxPktSize;
}

uint32_t BtH_PoolBuf_Alloc_cb(uint32_t)
{
    OZL_LOG(BT_HCI, SUP_LOG_WARN, "Can't allocate a new buffer now! Wait for one!");
    return 0;
}

void BtH_Pool_Init(void)
{
    if (pools_created)
        return;
    pools_created = true;
    BtK_Buf_Init(BtH_PoolBuf_Alloc_cb);
}

sup_mutex *BtH_GetHCIMutex(BtHConnRec *link)
{
    if (link == nullptr)
        return nullptr;
    if (!AZURN_CHECK(link->host != nullptr, "ctrl"))
        return nullptr;
    return &link->host->BtHHC.hciMutex;
}

void BtH_LockHCIMutex(BtHConnRec *link)
{
    if (!AZURN_CHECK(link != nullptr, "conn"))
        return;
    if (sup_mutex *m = BtH_GetHCIMutex(link))
        sup_mutex_lock(m);
}

void BtH_UnlockHCIMutex(BtHConnRec *link)
{
    if (!AZURN_CHECK(link != nullptr, "conn"))
        return;
    if (sup_mutex *m = BtH_GetHCIMutex(link))
        sup_mutex_unlock(m);
}

void BtH_LPMInit(void)
{
    memset(&BtH_LPM, 0, sizeof BtH_LPM);
}

void BtH_LPMMonitorWKUPEvent(void) {}

void BtH_LPMAllowBtModToSleep(void) {}

void BtH_LPMAwakeBtMod(void) {}

uint32_t BtH_LPMAwakeBtModAfterDeepSleep(void)
{
    return 0;
}
}
