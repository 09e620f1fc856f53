#include "bt_hci_cmd.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_list.h"
#include "bt_hci_bytes.h"
#include "bt_hci_host.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"
#include "btk_buf.h"
#include "btk_layer.h"
#include "ozl/sup_timer.h"
#include "uart_bt.h"

#include <string.h>

namespace
{

constexpr int kOgfShift = 10;

int ogf(uint16_t opcode)
{
    return opcode >> kOgfShift;
}

int ocf(uint16_t opcode)
{
    return opcode & 0x3FF;
}

void lock(BtHHostCtx *ctrl)
{
    AZURN_CHECK_CALL(sup_mutex_lock(&ctrl->BtHHC.hciMutex));
}

void unlock(BtHHostCtx *ctrl)
{
    AZURN_CHECK_CALL(sup_mutex_unlock(&ctrl->BtHHC.hciMutex));
}

BLM_BUF *as_buf(BLM_PNODE *node)
{
    return reinterpret_cast<BLM_BUF *>(node);
}

uint16_t packet_opcode(BLM_BUF *command)
{
    return static_cast<uint16_t>(command->b_datap[1] | (command->b_datap[2] << 8));
}

// The header in the 4 bytes of header room; null (the buffer freed) when there is none.
BLM_BUF *build(uint16_t opcode, BLM_BUF *buf)
{
    if (buf == nullptr)
        return BtH_Tx_Cmd_AllocEmpty(opcode);
    if (BLM_Buf_CurrentHeaderMax(buf) < static_cast<int32_t>(BTH_CMD_HEADER)) {
        AZURN_LOG_AT(BT_HCI, SUP_LOG_ERR, "Not enough space for header");
        BtK_Buf_FreeEx(buf);
        return nullptr;
    }
    const uint32_t length = buf->b_datalen;
    buf->b_datap -= BTH_CMD_HEADER;
    buf->b_datap[0] = 0x01;
    buf->b_datap[1] = static_cast<uint8_t>(opcode);
    buf->b_datap[2] = static_cast<uint8_t>(opcode >> 8);
    buf->b_datap[3] = static_cast<uint8_t>(length);
    buf->b_datalen += BTH_CMD_HEADER;
    return buf;
}

void send_now(BtHHostCtx *ctrl, BLM_BUF *command)
{
    AZURN_CHECK(ctrl != nullptr, "ctrl!=NULL");
    AZURN_CHECK(ctrl->BtHHC.NumCmdPkts > 0, "ctrl->BtHHC.NumCmdPkts>0");
    if (!AZURN_CHECK(command != nullptr, "command!=NULL"))
        return;
    const uint16_t opcode = packet_opcode(command);
    uart_bt_send_message(ctrl->BtHHC.transportId, command);
    --ctrl->BtHHC.NumCmdPkts;
    BtH_NewCommandTimer(ctrl, opcode);
}

bool links_initial(const BLM_PNODE *n)
{
    return (n->prev == nullptr && n->next == nullptr) || (n->prev == n && n->next == n);
}

// A timer naming the context by its index; a refusal is logged where it was asked for.
void arm(sup_timer_callback callback, uint64_t delay, BtHHostCtx *ctrl, int32_t *id, uint32_t flags,
         const char *function, int line)
{
    if (sup_set_timer(callback, delay, BtH_CtrlIndex(ctrl), id, flags) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", __FILE_NAME__, line, function);
}

void disarm(int32_t *id)
{
    if (*id == SUP_TIMER_INVALID)
        return;
    sup_clear_timer(*id);
    *id = SUP_TIMER_INVALID;
}

void start_retry_timer(BtHHostCtx *ctrl)
{
    if (ctrl->BtHHC.retryTimerId == SUP_TIMER_INVALID)
        arm(BtH_Tx_Cmd_RetrySendCmd, BTH_CMD_RETRY_MS, ctrl, &ctrl->BtHHC.retryTimerId,
            SUP_TIMER_PERIODIC, __func__, __LINE__);
}

void stop_retry_timer(BtHHostCtx *ctrl)
{
    disarm(&ctrl->BtHHC.retryTimerId);
}

} // namespace

extern "C" {

BLM_BUF *BtH_Tx_Cmd_AllocEmpty(uint16_t opcode)
{
    BLM_BUF *buf = BtK_Buf_AllocEx(0, BTH_CMD_HEADER);
    if (buf == nullptr) {
        AZURN_LOG_AT(BT_HCI, SUP_LOG_ERR, "Can't allocate a new buffer for HCI command");
        return nullptr;
    }
    return build(opcode, buf);
}

BLM_BUF *BtH_Tx_Cmd_Build(uint16_t opcode, BLM_BUF *buf)
{
    return build(opcode, buf);
}

BtH_TxResult BtH_Tx_Cmd(BtHHostCtx *ctrl, uint16_t opcode, BLM_BUF *buf)
{
    if (!AZURN_CHECK(ctrl != nullptr, "ctrl")) {
        BtK_Buf_FreeEx(buf);
        return BTH_TX_DROPPED;
    }
    const uint32_t state = Btk_GetBtkLayerState();
    if (opcode != 0 && (state == BTK_LAYER_STOPPED || state == BTK_LAYER_SHUTTING_DOWN)) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN,
                "Controller is Shutting Down (%d). Command 0x%02X/0x%03X is ignored",
                static_cast<int>(state), ogf(opcode), ocf(opcode));
        BtK_Buf_FreeEx(buf);
        return BTH_TX_DROPPED;
    }
    BLM_BUF *command = build(opcode, buf);
    if (command == nullptr)
        return BTH_TX_DROPPED;
    BtH_TxResult result = BTH_TX_SENT;
    lock(ctrl);
    BLM_QUEUE &queue = ctrl->BtHHC.cmdQueue;
    if (queue.q_count == 0 && BtH_Tx_Cmd_IsControllerReady(ctrl)) {
        send_now(ctrl, command);
    } else if (queue.q_count < BTH_CMD_QUEUE_MAX) {
        BLM_PNODE *node = &command->b_node;
        if (!links_initial(node))
            OZL_LOG(
                BT_BUFFER, SUP_LOG_CRIT,
                "CRITICAL: Queue corrupt or missing BLM_NODE_INIT! BLM_NODE %p has prev=%p next=%p",
                static_cast<void *>(node), static_cast<void *>(node->prev),
                static_cast<void *>(node->next));
        blm_list_push_tail(&queue.q_head, &queue.q_tail, node);
        ++queue.q_count;
        start_retry_timer(ctrl);
        result = BTH_TX_QUEUED;
    } else {
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "UART_RT_HCI_TXFULL");
        BtK_Buf_FreeEx(command);
        result = BTH_TX_DROPPED;
    }
    unlock(ctrl);
    // Notified outside the HCI mutex: the connection manager posts to the user management.
    if (result == BTH_TX_DROPPED)
        BtH_Notify(MKNLEVT_ERROR, nullptr, 0xFFFF);
    return result;
}

BtH_TxResult BtH_Tx_CmdBREDR(uint16_t opcode, BLM_BUF *buf)
{
    return BtH_Tx_Cmd(&BtHHost, opcode, buf);
}

BtH_TxResult BtH_Tx_CmdParams(uint16_t opcode, const uint8_t *params, uint32_t length)
{
    BLM_BUF *buf = BtK_Buf_AllocEx(length, BTH_CMD_HEADER);
    if (buf == nullptr)
        return BTH_TX_DROPPED;
    if (length > 0)
        memcpy(buf->b_datap, params, length);
    buf->b_datalen = length;
    return BtH_Tx_Cmd(&BtHHost, opcode, buf);
}

BtH_TxResult BtH_Tx_CmdHandle(uint16_t opcode, uint16_t handle)
{
    uint8_t params[2];
    BtH_Put16(params, handle);
    return BtH_Tx_CmdParams(opcode, params, sizeof params);
}

BtH_TxResult BtH_Tx_Cmd_IgnoreFlowCtrl(BtHHostCtx *ctrl, uint16_t opcode, BLM_BUF *buf)
{
    BLM_BUF *command = build(opcode, buf);
    if (command == nullptr)
        return BTH_TX_DROPPED;
    lock(ctrl);
    uart_bt_send_message(ctrl->BtHHC.transportId, command);
    BtH_NewCommandTimer(ctrl, opcode);
    unlock(ctrl);
    return BTH_TX_SENT;
}

int32_t BtH_Tx_Cmd_IsControllerReady(BtHHostCtx *ctrl)
{
    return ctrl->BtHHC.NumCmdPkts != 0 && (BtH_LPM.enabled == 0 || BtH_LPM.lowPowerActive == 0);
}

void BtH_Tx_Cmd_SendCmdFromQueue(BtHHostCtx *ctrl)
{
    lock(ctrl);
    BLM_QUEUE &queue = ctrl->BtHHC.cmdQueue;
    if (BtH_Tx_Cmd_IsControllerReady(ctrl) && queue.q_count > 0) {
        BLM_PNODE *node = blm_list_pop_head(&queue.q_head, &queue.q_tail);
        --queue.q_count;
        send_now(ctrl, as_buf(node));
        if (queue.q_count == 0)
            stop_retry_timer(ctrl);
    }
    unlock(ctrl);
}

void BtH_Tx_Cmd_RetrySendCmd(uint32_t, uint32_t ctrlIndex)
{
    BtHHostCtx *ctrl = BtH_CtrlFromIndex(ctrlIndex);
    if (AZURN_CHECK(ctrl != nullptr, "ctrl"))
        BtH_Tx_Cmd_SendCmdFromQueue(ctrl);
}

int32_t BtH_Tx_CheckAndDrop(BtHHostCtx *ctrl, uint16_t opcode)
{
    if (opcode == 0)
        return 0;
    int32_t dropped = 0;
    lock(ctrl);
    BLM_QUEUE &queue = ctrl->BtHHC.cmdQueue;
    for (BLM_PNODE *node = queue.q_head; node != nullptr;) {
        BLM_PNODE *next = node->next;
        if (packet_opcode(as_buf(node)) == opcode) {
            blm_list_remove(&queue.q_head, &queue.q_tail, node);
            --queue.q_count;
            BtK_Buf_FreeEx(as_buf(node));
            dropped = 1;
        }
        node = next;
    }
    unlock(ctrl);
    return dropped;
}

void BtH_ClearCommandQueue(void)
{
    BtHHostCtx *ctrl = &BtHHost;
    lock(ctrl);
    BtH_ResetCommandTimer(ctrl);
    BLM_QUEUE &queue = ctrl->BtHHC.cmdQueue;
    while (BLM_PNODE *node = blm_list_pop_head(&queue.q_head, &queue.q_tail)) {
        --queue.q_count;
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "removing command; (left=%d",
                static_cast<int>(queue.q_count));
        BtK_Buf_FreeEx(as_buf(node));
    }
    stop_retry_timer(ctrl);
    unlock(ctrl);
}

int32_t BtH_isCommandPending(void)
{
    lock(&BtHHost);
    const int32_t pending = BtHHost.BtHHC.NumPendingCommands != 0;
    unlock(&BtHHost);
    return pending;
}

void BtH_ResetCommandTimer(BtHHostCtx *ctrl)
{
    if (ctrl->BtHHC.NumPendingCommands == 0)
        return;
    ctrl->BtHHC.NumPendingCommands = 0;
    BtH_ClearCommandTimer(ctrl);
}

void BtH_NewCommandTimer(BtHHostCtx *ctrl, uint16_t opcode)
{
    ctrl->BtHHC.lastOpcode = opcode;
    if (++ctrl->BtHHC.NumPendingCommands == 1)
        BtH_SetCommandTimer(ctrl);
}

void BtH_SetCommandTimer(BtHHostCtx *ctrl)
{
    AZURN_CHECK(ctrl->BtHHC.timerID == SUP_TIMER_INVALID,
                "ctrl->BtHHC.timerID == SUP_TIMER_INVALID");
    const uint64_t delay = ctrl->manufacturer == BTH_MANUFACTURER_MARVELL
                               ? BTH_CMD_TIMEOUT_MARVELL_MS
                               : BTH_CMD_TIMEOUT_MS;
    arm(BtH_TCb_StockError, delay, ctrl, &ctrl->BtHHC.timerID, SUP_TIMER_PLAIN_THREAD, __func__,
        __LINE__);
}

void BtH_ClearCommandTimer(BtHHostCtx *ctrl)
{
    disarm(&ctrl->BtHHC.timerID);
}

void BtH_CommandTimerStatusEvent(BtHHostCtx *ctrl)
{
    if (ctrl->BtHHC.NumPendingCommands == 0) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Ctrl Id=%d NumPendingCommands=0",
                static_cast<int>(ctrl->BtHHC.transportId));
        return;
    }
    --ctrl->BtHHC.NumPendingCommands;
    BtH_ClearCommandTimer(ctrl);
    if (ctrl->BtHHC.NumPendingCommands != 0)
        BtH_SetCommandTimer(ctrl);
    else if (Btk_GetBtkLayerState() == BTK_LAYER_SHUTTING_DOWN)
        BtH_Notify(MKNLEVT_SHUTDOWN_OK, nullptr, 0xFFFF);
}

uint16_t BtH_GetManufacturer(void)
{
    return BtHHost.manufacturer;
}

void BtH_SetBaudRate(uint32_t code)
{
    const uint8_t low = static_cast<uint8_t>(code);
    BtH_Tx_CmdParams(0xFC09, &low, 1);
}
}
