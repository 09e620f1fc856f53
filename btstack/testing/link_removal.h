// A link removed as the receive task removes it on a Disconnection Complete: under the HCI lock,
// on a thread of its own. Made once the link is gone, through a flag that only says when and
// orders nothing, so that what the caller reads of the link table next sees the removal only
// through the HCI lock; the thread is joined when the record goes.
#pragma once

#include "bt_hci_conn.h"
#include "bt_hci_core.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace azurn_testing
{

class ReceiveTaskRemoval
{
  public:
    explicit ReceiveTaskRemoval(uint16_t index)
        : thread_([this, index] {
              BtH_Lock();
              BtH_Remove_Conn(index);
              BtH_Unlock();
              removed_.store(true, std::memory_order_relaxed);
          })
    {
        while (!removed_.load(std::memory_order_relaxed))
            std::this_thread::yield();
    }
    ~ReceiveTaskRemoval() { thread_.join(); }
    ReceiveTaskRemoval(const ReceiveTaskRemoval &) = delete;
    ReceiveTaskRemoval &operator=(const ReceiveTaskRemoval &) = delete;

  private:
    std::atomic<bool> removed_{false};
    std::thread thread_;
};

} // namespace azurn_testing
