#include "bt_hci_host.h"

#include "azurn_assert.h"
#include "azurn_locked.h"
#include "bt_hci_acl.h"
#include "bt_hci_cmd.h"
#include "bt_hci_init.h"
#include "btk_buf.h"
#include "uart_bt_receiver.h"

#include <string.h>

namespace
{

// An event to the handler the controller context holds, freed before one is set.
void event(BLM_BUF *buf, BtHHostCtx *ctrl)
{
    if (BtH_EventHandler handler = __atomic_load_n(&ctrl->BtHHC.eventHandler, __ATOMIC_ACQUIRE))
        handler(buf);
    else
        BtK_Buf_FreeEx(buf);
}

// What the transport hands to this layer.
const UART_BT_RECEIVER kReceiver = {
    .acl = BtH_Rx_ACL,
    .sco = BtH_Rx_SCO,
    .event = event,
    .stream_lost = BtH_HandleUartError,
};

} // namespace

extern "C" {

BtHHostCtx BtHHost;
BtH_LPM_t BtH_LPM;

uint32_t BtH_CtrlIndex(const BtHHostCtx *ctrl)
{
    AZURN_CHECK(ctrl == &BtHHost, "ctrl == &BtHHost");
    return 0;
}

BtHHostCtx *BtH_CtrlFromIndex(uint32_t index)
{
    return index == 0 ? &BtHHost : nullptr;
}

void BtH_InitCommandFlow(BtHHostCtx *ctrl, uint32_t transportId)
{
    static bool mutex_created = false;
    if (!mutex_created) {
        mutex_created = true;
        AZURN_CHECK_CALL(sup_mutex_init(&ctrl->BtHHC.hciMutex, 0));
    } else {
        // A restart: the commands and timers of the flow before end with it, or a timer left
        // running would fire into this one.
        BtH_ClearCommandQueue();
    }
    BtH_HC_CTX &hc = ctrl->BtHHC;
    // A restart resets the flow while the receive task may be reading it.
    AzurnLocked held(hc.hciMutex);
    hc.transportId = transportId;
    hc.type = BTH_CTRLR_TYPE_BREDR;
    memset(&hc.cmdQueue, 0, sizeof hc.cmdQueue);
    hc.cmdQueue.q_max = BTH_CMD_QUEUE_MAX;
    hc.retryTimerId = SUP_TIMER_INVALID;
    hc.timerID = SUP_TIMER_INVALID;
    hc.NumCmdPkts = 1;
    hc.NumPendingCommands = 0;
    UART_Bluetooth_RegisterReceiver(&kReceiver);
}
}
