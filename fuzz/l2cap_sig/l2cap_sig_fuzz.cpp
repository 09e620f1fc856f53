// The BR/EDR signalling command processor: input = one command, from its code on, on a ready
// link whose channels stand in several states (waiting for a connection response, configuring
// with our request sent, open, waiting for a disconnection response, waiting to retry).
#include "../hci_event/host_running.h"
#include "bt_hci_conn.h"
#include "bt_l2cap.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "btk_buf.h"
#include "buffer_pools.h"
#include "eventually.h"
#include "recorded_calls.h"

#include <cstddef>
#include <cstdint>

namespace
{

const uint8_t kPeer[6] = {7, 8, 9, 10, 11, 12};
constexpr uint16_t kHandle = 2;

void on_open(uint8_t, uint32_t, uint32_t) {}
void on_disconnect(uint8_t, uint32_t, uint32_t) {}
const BtL_ULsettings kSettings = {on_disconnect, on_open, nullptr, nullptr, nullptr, 0xFFFF, 4000,
                                  672,           672,     0,       0,       3,       0};

uint32_t accept(uint8_t, void **settings, void **)
{
    *settings = const_cast<BtL_ULsettings *>(&kSettings);
    return 1;
}

void channel(BTL_CONN *c, uint32_t state, uint16_t cfgSt, uint8_t pendingId)
{
    const uint8_t i = BtL_Alloc_CO_Ch(kPeer, 0x5401, BTH_CTRLR_TYPE_BREDR, nullptr);
    if (i == BTL_INVALID_CH)
        return;
    BtL_Set_ULsettings(i, &kSettings);
    BTL_COCH &ch = BtLCOCh[i];
    ch.Conn = c;
    ch.remoteCid = static_cast<uint16_t>(0x70 + i);
    ch.state = state;
    ch.CfgSt = cfgSt;
    ch.localSigId = pendingId;
    ch.waiting.q_max = 3;
}

void links_up()
{
    BtH_Init_ConnTable();
    BtHConnRec &l = BtHConn[BtH_Alloc_Conn(kPeer, BTH_LINK_ACL)];
    l.linkType = BTH_LINK_ACL;
    l.type = BTH_CTRLR_TYPE_BREDR;
    l.ConnHnd = kHandle;
    BtL_Update_Conn(&l);
    BTL_CONN *c = BtL_FindConn(kPeer, BTH_CTRLR_TYPE_BREDR);
    c->u.bredr.ready = 1;
    channel(c, BTL_ST_W4_L2CAP_CONNECT_RSP, BTL_CFG_NONE, 1);
    channel(c, BTL_ST_CONFIG, BTL_CFG_LOC_SENT, 2);
    channel(c, BTL_ST_OPEN, BTL_CFG_NONE, 0);
    channel(c, BTL_ST_W4_L2CAP_DISCONNECT_RSP, BTL_CFG_NONE, 3);
    channel(c, BTL_ST_W4_CONNECT_RETRY, BTL_CFG_NONE, 4);
}

void links_down()
{
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
        if (BtLCOCh[i].state != BTL_ST_IDLE)
            BtL_Free_CO_Ch(i);
    BtL_Remove_Conn(kPeer, BTH_CTRLR_TYPE_BREDR);
    sup_clear_all_timers();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running(
            {"rt_post", "BT_L2CAP", "BT_LOG", "BT_BUF", "BT_BUFFER", "BT_TIMER", "POS"}) != 0)
        return 1;
    BtL_Init();
    BtL_PSMsettings[2].connectCb = accept;
    BtL_PSMsettings[2].securityLevel = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1000)
        return 0;
    const uint32_t before = azurn_testing::free_buffer_nodes();
    sup_k7mutex_lock();
    links_up();
    BLM_BUF *buf = fuzz_buffer_of(data, size, 4);
    if (buf != nullptr) {
        BtL_Process_Sig_Event(buf, kHandle);
        BtK_Buf_FreeEx(buf);
    }
    links_down();
    sup_k7mutex_unlock();
    azurn_testing::clear_layer_calls();
    // Every buffer the processor queued went with the link, or through the sender, whose thread
    // may wait a while for a processor on a loaded machine.
    if (!testing_board::eventually([&] { return azurn_testing::free_buffer_nodes() == before; }))
        __builtin_trap();
    return 0;
}
