// The HCI tests' bench: the command flow without a controller (no credit, so every command
// waits in the queue where a test reads it) and buffers built from bytes.
#pragma once

#include "azurn_locked.h"
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_eir.h"
#include "bt_hci_host.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_scan.h"
#include "bt_l2cap.h"
#include "btk_buf.h"
#include "btk_layer.h"
#include "buffer_pools.h"
#include "fake_hci_events.h"
#include "k7_locked.h"
#include "le_host_recorder.h"
#include "link_event_records.h"
#include "recorded_calls.h"
#include "scoped_record.h"
#include "stack_log.h"
#include "stack_platform.h"
#include "user_manager_records.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace hci_bench
{

using azurn_testing::Bytes;

// A command's parameters in a buffer with the header room a sender gives it.
inline BLM_BUF *params(const Bytes &bytes, uint32_t header = BTH_CMD_HEADER)
{
    BLM_BUF *b = BtK_Buf_AllocEx(static_cast<uint32_t>(bytes.size()), header);
    memcpy(b->b_datap, bytes.data(), bytes.size());
    b->b_datalen = static_cast<uint32_t>(bytes.size());
    return b;
}

// An event as the transport hands it over (data at the event code).
inline BLM_BUF *event(const Bytes &bytes)
{
    return params(bytes, 2);
}

inline void set_credits(uint16_t credits)
{
    sup_mutex_lock(&BtHHost.BtHHC.hciMutex);
    BtHHost.BtHHC.NumCmdPkts = credits;
    sup_mutex_unlock(&BtHHost.BtHHC.hciMutex);
}

// What the command flow holds, read under the locks its writers hold (the stack's K7 mutex,
// then the HCI lock), as the stack's threads may be sending.
template <typename F> auto flow_locked(F f)
{
    return azurn_testing::k7_locked([&] {
        AzurnLocked held(BtHHost.BtHHC.hciMutex);
        return f(static_cast<const BtH_HC_CTX &>(BtHHost.BtHHC));
    });
}

// The command flow's timers and counters at one moment.
struct Flow {
    int32_t retryTimerId;
    int32_t timerID;
    uint16_t NumCmdPkts;
    uint8_t NumPendingCommands;
    uint16_t lastOpcode;
    uint32_t queued;
};

inline Flow flow()
{
    return flow_locked([](const BtH_HC_CTX &c) {
        return Flow{c.retryTimerId,       c.timerID,    c.NumCmdPkts,
                    c.NumPendingCommands, c.lastOpcode, c.cmdQueue.q_count};
    });
}

// The queued command packets, type byte first.
inline std::vector<Bytes> queued()
{
    return flow_locked([](const BtH_HC_CTX &c) {
        std::vector<Bytes> out;
        for (BLM_PNODE *n = c.cmdQueue.q_head; n != nullptr; n = n->next) {
            const BLM_BUF *b = reinterpret_cast<BLM_BUF *>(n);
            out.emplace_back(b->b_datap, b->b_datap + b->b_datalen);
        }
        return out;
    });
}

inline std::vector<uint16_t> queued_opcodes()
{
    std::vector<uint16_t> out;
    for (const Bytes &c : queued())
        out.push_back(static_cast<uint16_t>(c[1] | c[2] << 8));
    return out;
}

// Whether made holds wanted in this order (others may come between).
inline bool in_order(const std::vector<std::string> &made, const std::vector<std::string> &wanted)
{
    size_t at = 0;
    for (const std::string &m : made)
        if (at < wanted.size() && m == wanted[at])
            ++at;
    return at == wanted.size();
}

inline uint32_t free_nodes()
{
    return azurn_testing::free_buffer_nodes();
}

// L2CAP and the link statistics are the recording records of link_event_records.h.
class HciBench : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    void SetUp() override
    {
        azurn_testing::start_stack_platform();
        azurn_testing::run_bpum_alone();
        // Neither what an earlier case recorded nor its posts still on their way belong here.
        azurn_testing::clear_layer_calls();
        azurn_testing::log_clear();
        BtK_Buf_Init(nullptr);
        // Before a boot: a stack an earlier case stopped leaves the layer refusing commands.
        Btk_SetBtkLayerState(BTK_LAYER_BOOTING);
        BtH_InitCommandFlow(&BtHHost, 0);
        BtHHost.BtHHC.NumCmdPkts = 0;
        // A controller that announced no commands and no features: an earlier case's boot read
        // the fake's.
        memset(BtHHost.supportedCommands, 0, sizeof BtHHost.supportedCommands);
        memset(BtHHost.localFeatures, 0, sizeof BtHHost.localFeatures);
    }
    void TearDown() override { BtH_ClearCommandQueue(); }
    // L2CAP started, its links bound by itself; its start registers its own record, which the
    // recording one replaces again.
    static void start_l2cap()
    {
        BtL_Init();
        BtH_RegisterLinkEvents(&azurn_testing::recording_link_events);
    }

  private:
    azurn_testing::ScopedUserManager userManager_;
    azurn_testing::ScopedRecord<BTH_LINK_EVENTS> l2cap_{BtH_RegisterLinkEvents, BtH_LinkEvents,
                                                        &azurn_testing::recording_link_events};
    azurn_testing::ScopedRecord<BTH_QOS_EVENTS> qos_{BtH_RegisterQosEvents, BtH_QosEvents,
                                                     &azurn_testing::recording_qos_events};
};

// A running host (main state READY) with an empty link table, inquiry and name state, the
// event fakes at their defaults and the LE host's calls recorded.
class HciEventBench : public HciBench
{
  protected:
    void SetUp() override
    {
        HciBench::SetUp();
        BtH_Init_ConnTable();
        BtH_InitInquiryState();
        BtH_InitScanState();
        BtH_InitRemNameQueue();
        BtHHost.mainState = BTH_MAINST_READY;
        azurn_testing::clear_hci_notifications();
        azurn_testing::reset_hci_event_fakes();
    }
    void TearDown() override
    {
        BtH_InitRemNameQueue();
        BtHHost.mainState = BTH_MAINST_IDLE;
        BtHHost.manufacturer = 0;
        HciBench::TearDown();
    }

    azurn_testing::RecordingLeHost le_host_;

  public:
    static bool has_call(const std::string &call)
    {
        const auto calls = azurn_testing::layer_calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // Returns once what was posted to the user management so far arrived: a post's place among
    // the calls made after it.
    static void posts_arrived() { azurn_testing::hci_notifications(); }
    // The arrival of a message at the user management, as its recorder records it.
    static std::string conn_event(uint32_t message)
    {
        char text[48];
        snprintf(text, sizeof text, "BPUM 0x%x", static_cast<unsigned>(message));
        return text;
    }
    // The address 11 22 33 44 55 <last>, least significant byte first.
    static const uint8_t *peer(uint8_t last)
    {
        static uint8_t addresses[8][6];
        uint8_t *a = addresses[last % 8];
        const uint8_t bytes[6] = {0x11, 0x22, 0x33, 0x44, 0x55, last};
        memcpy(a, bytes, 6);
        return a;
    }
    static Bytes peer_bytes(uint8_t last) { return Bytes(peer(last), peer(last) + 6); }
    // A link record of that type, handle and direction.
    static uint16_t link(uint8_t last, uint8_t linkType, uint16_t handle, uint8_t direction)
    {
        const uint16_t i = BtH_Alloc_Conn(peer(last), linkType);
        BtHConn[i].linkType = linkType;
        BtHConn[i].ConnHnd = handle;
        BtHConn[i].direction = direction;
        return i;
    }
};

} // namespace hci_bench