// Stands in for the HCI data path, start-up and connection manager until they are built.
#include "bt_hci_layers.h"
#include "btk_buf.h"
#include "fake_layers.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <mutex>

namespace
{

// Guards received and notifications; the two counters are atomic and do without it.
std::mutex lock;
std::vector<azurn_testing::Bytes> received;
std::vector<std::pair<uint32_t, uint32_t>> notifications;
std::atomic<int> errors{0};
std::atomic<int> timeouts{0};

void keep(uint8_t type, BLM_BUF *buf)
{
    // The packet type leads, then the data of each buffer in the chain: an ACL chain of 3 and 2
    // bytes is kept as six bytes, the first being 2.
    azurn_testing::Bytes bytes{type};
    for (BLM_BUF *b = buf; b != nullptr; b = blm_buf_next(b))
        bytes.insert(bytes.end(), b->b_datap, b->b_datap + b->b_datalen);
    {
        std::lock_guard<std::mutex> guard(lock);
        received.push_back(bytes);
    }
    // The fake owns the packet it is handed. The free comes after the copy, which still reads the
    // chain, and outside the lock's scope, so no buffer code runs under the lock.
    BtK_Buf_FreeEx(buf);
}

} // namespace

namespace azurn_testing
{

// Zero until a test sets it; BtH_GetModuleStartUpEvent returns it.
uint32_t start_up_event;

// Events, ACL and SCO packets share one list in the order they were kept, told apart by the first
// byte (4, 2 or 3). The result is a copy that later traffic does not change.
std::vector<Bytes> hci_received()
{
    std::lock_guard<std::mutex> guard(lock);
    return received;
}

void clear_hci_received()
{
    std::lock_guard<std::mutex> guard(lock);
    received.clear();
}

void record_event(BLM_BUF *buf)
{
    keep(4, buf);
}

// Counts from process start and is not set back here, so a test has to compare with an earlier
// reading.
int uart_errors()
{
    return errors;
}

int command_timeouts()
{
    return timeouts;
}

std::vector<std::pair<uint32_t, uint32_t>> hci_notifications()
{
    std::lock_guard<std::mutex> guard(lock);
    return notifications;
}

void clear_hci_notifications()
{
    std::lock_guard<std::mutex> guard(lock);
    notifications.clear();
}

} // namespace azurn_testing

extern "C" {

void BtH_Rx_ACL(BLM_BUF *buf, BtHHostCtx *)
{
    keep(2, buf);
}

void BtH_Rx_SCO(BLM_BUF *buf, BtHHostCtx *)
{
    keep(3, buf);
}

void BtH_HandleUartError(BtHHostCtx *)
{
    ++errors;
}

void BtH_TCb_StockError(uint32_t, uint32_t)
{
    ++timeouts;
}

void BtL_LP_ConnectCfm(void *, uint32_t success)
{
    azurn_testing::record_layer_call("BtL_LP_ConnectCfm " + std::to_string(success));
}

void BtK_BC_ConnEvtCb(const uint8_t *, uint32_t message)
{
    char text[48];
    snprintf(text, sizeof text, "BtK_BC_ConnEvtCb 0x%x", static_cast<unsigned>(message));
    azurn_testing::record_layer_call(text);
}

void BtK_BC_SecurityEvtCb(uint32_t message, const uint8_t *, void *)
{
    char text[48];
    snprintf(text, sizeof text, "BtK_BC_SecurityEvtCb 0x%x", static_cast<unsigned>(message));
    azurn_testing::record_layer_call(text);
}

void BtH_Init(uint32_t event, uint16_t opcode, uint8_t status, BLM_BUF *)
{
    // Event 2, opcode 0x0C03 and status 0 give "BtH_Init 2 0x0c03 0".
    char text[48];
    snprintf(text, sizeof text, "BtH_Init %u 0x%04x %u", static_cast<unsigned>(event), opcode, status);
    azurn_testing::record_layer_call(text);
}

uint32_t BtH_GetModuleStartUpEvent(void)
{
    return azurn_testing::start_up_event;
}

void BtK_ModuleBootResult(uint32_t result)
{
    azurn_testing::record_layer_call("BtK_ModuleBootResult " + std::to_string(result));
}

int32_t BtH_Process_LE_Cmd_Status(uint16_t, uint8_t)
{
    return 0;
}

void Bt_QOS_completed_packet(void *, uint16_t count)
{
    azurn_testing::record_layer_call("Bt_QOS_completed_packet " + std::to_string(count));
}

void BtL_Sender_SetSenderEvent(uint32_t)
{
}

void BtH_Notify(uint32_t message, const uint8_t *, uint32_t link)
{
    // Notifications have their own list of (message, link) pairs, which clear_hci_received leaves
    // alone.
    std::lock_guard<std::mutex> guard(lock);
    notifications.emplace_back(message, link);
}
}
