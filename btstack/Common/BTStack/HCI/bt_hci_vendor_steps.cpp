/*
 * Keeps and logs the controller's address for the vendor drivers, then passes control back to the
 * generic start-up through its timer.
 */
#include "bt_hci_vendor_steps.h"

#include "azurn_log.h"
#include "bt_hci_host.h"
#include "bt_hci_init.h"

#include <string.h>

extern "C" {

int32_t BtH_Vendor_StoreLocalAddress(const BLM_BUF *params)
{
    if (params == nullptr || params->b_datalen < sizeof BtHHost.localAddress)
        return 0;
    memcpy(BtHHost.localAddress, params->b_datap, sizeof BtHHost.localAddress);
    BtH_Vendor_LogLocalAddress();
    return 1;
}

void BtH_Vendor_LogLocalAddress(void)
{
    const uint8_t *a = BtHHost.localAddress;
    OZL_LOG(rt_post, SUP_LOG_INFO, "BDAddr: %02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2],
            a[1], a[0]);
}

uint32_t BtH_Vendor_HandBack(void)
{
    // The stage is set before the timer is armed, so the timer cannot run first and find the old
    // stage.
    BtH_SetInitStage(BTH_STAGE_GENERIC);
    BTH_ARM_TIMER(BtH_Init_Timer, 10);
    return BTH_INITPHASE_GENERIC;
}
}
