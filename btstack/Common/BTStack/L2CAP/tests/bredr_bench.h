// The BR/EDR channel tests' bench: one BR/EDR link to a scripted peer whose signalling
// commands the fake controller sends up to the real command processor, the commands L2CAP
// sends read back at the controller, HCI's commands sent to it, and the upper layer's
// callbacks recorded.
#pragma once

#include "azurn_locked.h"
#include "blm_job.h"
#include "blm_user.h"
#include "k7_locked.h"
#include "bredr_frames.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_evt.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "byte_fields.h"
#include "eventually.h"
#include "fake_controller.h"
#include "l2cap_bench.h"
#include "l2cap_neighbours.h"
#include "ozl/supervis.h"
#include "platform_threads.h"
#include "stack_link.h"
#include "uart_bt.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace bredr_bench
{

using azurn_testing::Bytes;
using bredr_frames::Frame;

constexpr uint16_t kHandle = 0x0041;
constexpr uint16_t kCreateConnection = 0x0405;
constexpr uint16_t kDisconnect = 0x0406;
constexpr uint16_t kAuthenticationRequested = 0x0411;
constexpr uint16_t kPeerCid = 0x0070;
inline const uint8_t kPeer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 2};

using azurn_testing::cat;
using azurn_testing::u16;

// A signalling PDU of one command.
inline Bytes command(uint8_t code, uint8_t id, const Bytes &payload)
{
    return cat({u16(static_cast<uint16_t>(payload.size() + 4)),
                u16(1),
                {code, id},
                u16(static_cast<uint16_t>(payload.size())),
                payload});
}

// The upper layer's callbacks, as "open <channel> <result>", "disc <channel> <origin>"; never
// destroyed, as the stack's threads may still call back while the process exits.
inline std::mutex &events_lock = *new std::mutex;
inline std::vector<std::string> &events = *new std::vector<std::string>;

inline void record(const std::string &e)
{
    std::lock_guard<std::mutex> guard(events_lock);
    events.push_back(e);
}

inline std::vector<std::string> recorded()
{
    std::lock_guard<std::mutex> guard(events_lock);
    return events;
}

inline void on_open(uint8_t channel, uint32_t result, uint32_t)
{
    record("open " + std::to_string(channel) + " " + std::to_string(result));
}

inline void on_disconnect(uint8_t channel, uint32_t origin, uint32_t)
{
    record("disc " + std::to_string(channel) + " " + std::to_string(origin));
}

inline const BtL_ULsettings kSettings = {
    on_disconnect, on_open, nullptr, nullptr, nullptr, 0xFFFF, 4000, 672, 1013, 0, 0, 3, 7};

// A row for PSM 0x5401 whose upper layer accepts with kSettings.
inline uint32_t accept(uint8_t, void **settings, void **)
{
    *settings = const_cast<BtL_ULsettings *>(&kSettings);
    return 1;
}

class BrEdrBench : public l2cap_bench::L2capBench
{
  protected:
    void SetUp() override
    {
        L2capBench::SetUp();
        // A link an earlier case asked HCI for is not being made in this one.
        BtH_SetBusyState(BTH_BUSY_IDLE);
        BLM_Job_Init();
        azurn_testing::set_l2cap_neighbours({});
        events.clear();
        BtHStartUp.llpMaxPktSize = 1021;
        BtKAuthenticationDisabled = 0;
        saved_ = BtL_PSMsettings[2];
        BtL_PSMsettings[2].connectCb = accept;
        BtL_PSMsettings[2].securityLevel = 0;
    }
    void TearDown() override
    {
        // A case leaves no command of its own for the next one to see answered.
        EXPECT_TRUE(testing_board::eventually(commands_answered));
        sup_k7mutex_lock();
        for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
            if (BtLCOCh[i].state != BTL_ST_IDLE)
                BtL_Free_CO_Ch(i);
        sup_k7mutex_unlock();
        BtL_PSMsettings[2] = saved_;
        L2capBench::TearDown();
    }
    // HCI's commands reach the fake controller, whose answers go back to HCI, on the case's
    // stack and line.
    void start_lower() override
    {
        bredr_frames::start_link();
        // Links asked for, dropped and authenticated are pending as a controller has them; no
        // completion comes unless a test sends one.
        for (uint16_t opcode : {kCreateConnection, kDisconnect, kAuthenticationRequested})
            fake().script(opcode, azurn_testing::Script::command_status(0));
    }
    // Whether HCI has every command it sent answered.
    static bool commands_answered()
    {
        BtH_HC_CTX &hc = BtHHost.BtHHC;
        sup_mutex_lock(&hc.hciMutex);
        const bool idle = hc.NumPendingCommands == 0 && hc.cmdQueue.q_count == 0;
        sup_mutex_unlock(&hc.hciMutex);
        return idle;
    }
    static azurn_testing::FakeController &fake() { return bredr_frames::controller(); }
    // The commands of that opcode the controller received, once there are n.
    static std::vector<azurn_testing::HciCommand> commands(uint16_t opcode, size_t n)
    {
        EXPECT_TRUE(testing_board::eventually([&] { return fake().commands(opcode).size() >= n; }));
        return fake().commands(opcode);
    }
    // The link to kPeer as HCI records it once authenticated and encrypted at that level, or
    // neither (0).
    static void link_secured(uint8_t level)
    {
        BtH_Lock();
        if (BtHConnRec *l = BtH_Find_Link(kPeer, BTH_LINK_ACL)) {
            l->currentSecLevel = level;
            l->aclSecState = level != 0 ? 2 : 0;
        }
        BtH_Unlock();
    }
    // HCI was asked to authenticate the link to kPeer (the n-th time) for that level.
    static void expect_authentication(size_t n, uint8_t level)
    {
        const std::vector<azurn_testing::HciCommand> asked = commands(kAuthenticationRequested, n);
        ASSERT_EQ(asked.size(), n);
        EXPECT_EQ(asked.back().params, (Bytes{static_cast<uint8_t>(kHandle), kHandle >> 8}));
        BtH_Lock();
        const BtHConnRec *l = BtH_Find_Link(kPeer, BTH_LINK_ACL);
        const uint8_t required = l != nullptr ? l->requiredSecLevel : 0;
        BtH_Unlock();
        EXPECT_EQ(required, level);
    }
    // The HCI side of the link to kPeer (no L2CAP record yet).
    static BtHConnRec &hci_link(const uint8_t *address = kPeer, uint16_t handle = kHandle)
    {
        BtHConnRec &l = BtHConn[BtH_Alloc_Conn(address, BTH_LINK_ACL)];
        l.linkType = BTH_LINK_ACL;
        l.type = BTH_CTRLR_TYPE_BREDR;
        l.ConnHnd = handle;
        return l;
    }
    // An incoming link whose information exchange ended (peer features as given).
    BTL_CONN *ready_link(uint8_t features = 0)
    {
        BtL_LP_ConnectInd(&hci_link());
        BTL_CONN *c = BtL_FindConn(kPeer, BTH_CTRLR_TYPE_BREDR);
        const std::vector<Frame> f = bredr_frames::frames();
        EXPECT_EQ(f.size(), 1u);
        if (f.empty())
            return c;
        peer(0x0B, f[0].id, cat({u16(2), u16(0), {features, 0, 0, 0}}));
        bredr_frames::clear_frames();
        return c;
    }
    static void peer(uint8_t code, uint8_t id, const Bytes &payload)
    {
        bredr_frames::peer_sends(kHandle, command(code, id, payload));
    }
    static std::vector<Frame> sent() { return bredr_frames::frames(); }
    static Frame last()
    {
        const std::vector<Frame> f = bredr_frames::frames();
        return f.empty() ? Frame{0xFF, 0, 0, {}} : f.back();
    }
    template <typename F> static auto k7(F f) { return azurn_testing::k7_locked(f); }
    // A channel of PSM 0x5401 on the ready link in CONFIG with the peer's CID given.
    uint8_t configuring(BTL_CONN *c)
    {
        uint8_t i = BTL_INVALID_CH;
        k7([&] {
            i = BtL_Alloc_CO_Ch(kPeer, 0x5401, BTH_CTRLR_TYPE_BREDR, nullptr);
            BtL_Set_ULsettings(i, &kSettings);
            // The sender thread reads these under the channel's mutex.
            AzurnLocked lock(BtLCOCh[i].mutex);
            BtLCOCh[i].Conn = c;
            BtLCOCh[i].remoteCid = kPeerCid;
            BtLCOCh[i].state = BTL_ST_CONFIG;
            BtLCOCh[i].CfgSt = BTL_CFG_NONE;
        });
        return i;
    }
    static bool logged(const char *text)
    {
        return testing_drivers::logged_containing("rt_post", text);
    }

    BtL_PSMSettings saved_{};
};

} // namespace bredr_bench
