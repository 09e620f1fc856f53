// RFCOMM's receive path: input = one SDU on session 0, open with credit flow and two DLCs (a
// memory upper layer on DLCI 3, a buffer upper layer on DLCI 4). L2CAP's channel is not open, so
// what RFCOMM answers stays in its own queues; every buffer must be back after each input.
#include "../hci_event/host_running.h"
#include "bt_rfcomm_int.h"
#include "buffer_pools.h"
#include "ozl/sup_timer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

constexpr uint8_t kPeer[6] = {1, 2, 3, 4, 5, 6};
constexpr uint8_t kDlcis[2] = {3, 4};
uint16_t upper[2];

void on_event(BTR_CONN_IDX, uint32_t, uint32_t) {}
void on_data(BTR_CONN_IDX, uint8_t *, uint16_t, uint32_t) {}
void on_buf(BTR_CONN_IDX, BLM_BUF *, uint32_t) {}

void session_up()
{
    BtR_Conn &c = BtRConn[0];
    memcpy(c.bdAddr, kPeer, sizeof kPeer);
    c.l2capChannel = 0;
    c.l2capOutMTU = 1013;
    c.initiator = 0;
    c.creditFlow = 1;
    c.state = BTR_SESSION_OPEN;
    for (uint16_t slot = 0; slot < 2; ++slot) {
        BtR_Dlci &d = BtRDLCI[slot];
        d.dlci = kDlcis[slot];
        d.session = 0;
        d.state = BTR_DLC_OPEN;
        d.frameSize = 1013;
        d.txCredits = 3;
        d.ulIdx = upper[slot];
    }
}

// The timers the input armed, so that none fires between inputs.
void timers_cleared()
{
    for (uint32_t s = 0; s < BTR_MAX_CONN; ++s) {
        sup_clear_timers_by_callback(BtR_DisconnectControlChannelTimeoutCb, s);
        sup_clear_timers_by_callback(BTR_CheckForDiscTimeout, s);
        sup_clear_timers_by_callback(BtR_QOS_DelayedTimer_CBack, s);
        for (uint32_t slot = 0; slot < BTR_MAX_DLCI; ++slot) {
            sup_clear_timers_by_callback(BtR_DisconnectDLCITimeoutCb, BTR_CONN_IDX_MAKE(s, slot));
            sup_clear_timers_by_callback(BtR_RejConn_onTimeout, BTR_CONN_IDX_MAKE(s, slot));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"BT_RFCOMM", "BT_LOG", "BT_BUF", "BT_BUFFER", "BT_TIMER", "rt_post"}) !=
        0)
        return 1;
    BtR_Init();
    upper[0] = BtR_API_RegisterUL(on_event, on_data, nullptr, 1, 0, 0);
    upper[1] = BtR_API_RegisterBlmBufUL(on_event, on_buf, nullptr, 2, 0, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4000)
        return 0;
    const uint32_t before = azurn_testing::free_buffer_nodes();
    session_up();
    BLM_BUF *buf = fuzz_buffer_of(data, size, 16);
    if (buf != nullptr) {
        BtRConn[0].rxBuf = buf;
        BtR_L2CAP_DataReadyCB(0, 0, static_cast<uint32_t>(size), 0);
        BtK_Buf_FreeEx(buf);
        BtRConn[0].rxBuf = nullptr;
    }
    if (BtRConn[0].l2capChannel != BTR_L2CAP_FREE)
        BtR_Remove_Conn(0);
    for (uint16_t slot = 0; slot < BTR_MAX_DLCI; ++slot)
        BtR_Reset_Dlci(slot);
    timers_cleared();
    if (azurn_testing::free_buffer_nodes() != before)
        __builtin_trap();
    return 0;
}
