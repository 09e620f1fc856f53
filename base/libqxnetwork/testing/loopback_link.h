// A link on the loopback to a test peer's ports, and its network manager with both thread bodies
// running on threads of the test: stopped, joined and freed on destruction. Needs the private
// network namespace of private_loopback.h.
#pragma once

#include <thread>
#include <vector>

#include "program_buffers.h"
#include "qxnetwork/qxnetwork.h"
#include "qxnetworkal/qxnetworkal.h"

namespace qxnetwork_testing
{

class LoopbackLink
{
  public:
    LoopbackLink(int to_peer, int from_peer)
    {
        link = QXNETWORKAL_Manager_New(nullptr);
        if (link != nullptr && QXNETWORKAL_Manager_InitWifiNetwork(link, "127.0.0.1", to_peer,
                                                                   from_peer, 3) == QXNETWORKAL_OK)
            link->buffer_id_count = 32;
        else
            QXNETWORKAL_Manager_Delete(&link);
    }
    ~LoopbackLink()
    {
        if (manager != nullptr) {
            QXNETWORK_Manager_Stop(manager);
            for (auto &t : threads)
                t.join();
            QXNETWORK_Manager_Delete(&manager);
        }
        QXNETWORKAL_Manager_Delete(&link);
    }
    LoopbackLink(const LoopbackLink &) = delete;
    LoopbackLink &operator=(const LoopbackLink &) = delete;

    /* The manager over the link, running; null when refused (error says why). */
    QXNETWORK_Manager_t *start(const QXNETWORK_IOBufferParam_t *outputs = kOutputs,
                               int32_t disconnect_ms = -1,
                               QXNETWORK_Manager_OnDisconnect_t on_disconnect = nullptr,
                               void *custom = nullptr, eQXNETWORK_ERROR *error = nullptr)
    {
        manager = QXNETWORK_Manager_New(link, 2, outputs, 3, kInputs, disconnect_ms, on_disconnect,
                                        custom, error);
        if (manager != nullptr) {
            threads.emplace_back(QXNETWORK_Manager_SendingThreadRun, manager);
            threads.emplace_back(QXNETWORK_Manager_ReceivingThreadRun, manager);
        }
        return manager;
    }

    QXNETWORKAL_Manager_t *link = nullptr;
    QXNETWORK_Manager_t *manager = nullptr;

  private:
    std::vector<std::thread> threads;
};

} // namespace qxnetwork_testing
