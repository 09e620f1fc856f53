// Stands in for the HCI data path, start-up and connection manager until they are built.
#include "bt_hci_layers.h"
#include "btk_buf.h"
#include "fake_layers.h"

#include <atomic>
#include <mutex>

namespace
{

std::mutex lock;
std::vector<azurn_testing::Bytes> received;
std::vector<std::pair<uint32_t, uint32_t>> notifications;
std::atomic<int> errors{0};
std::atomic<int> timeouts{0};

void keep(uint8_t type, BLM_BUF *buf)
{
    azurn_testing::Bytes bytes{type};
    for (BLM_BUF *b = buf; b != nullptr; b = blm_buf_next(b))
        bytes.insert(bytes.end(), b->b_datap, b->b_datap + b->b_datalen);
    {
        std::lock_guard<std::mutex> guard(lock);
        received.push_back(bytes);
    }
    BtK_Buf_FreeEx(buf);
}

} // namespace

namespace azurn_testing
{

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

void BtH_Notify(uint32_t message, const uint8_t *, uint32_t link)
{
    std::lock_guard<std::mutex> guard(lock);
    notifications.emplace_back(message, link);
}
}
