// One LE link (handle 1) and one BR/EDR link (handle 2) known to L2CAP, the BR/EDR one with an
// open basic channel (CID 0x40, memory interface), for the fuzz targets of the receive path.
#pragma once

#include "../hci_event/host_running.h"
#include "bt_hci_conn.h"
#include "bt_l2cap.h"
#include "bt_l2cap_rx.h"
#include "btk_buf.h"
#include "buffer_pools.h"

#include <cstddef>
#include <cstdint>

namespace fuzz_links
{

inline const uint8_t kPeers[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
inline const uint32_t kTypes[2] = {BTH_CTRLR_TYPE_LE, BTH_CTRLR_TYPE_BREDR};
inline BtL_PSMSettings row = {0x1001, BTL_IF_MEMORY, 0, nullptr, 0, 0};
inline uint8_t area[672];
inline BTL_COCH made;

// Once, with the host running: L2CAP and the channel.
inline void channel_made()
{
    BtL_Init();
    BtL_Alloc_CO_Ch(kPeers[1], row.psm, BTH_CTRLR_TYPE_BREDR, &row);
    made = BtLCOCh[0];
}

// A configuration exchange in one input must not carry into the next: an input that fails has
// to fail again on its own.
inline void options_as_made(BTL_COCH &ch)
{
    ch.CfgSt = made.CfgSt;
    ch.optsReceived = made.optsReceived;
    ch.lastRejectedOpt = made.lastRejectedOpt;
    ch.optsToAdd = made.optsToAdd;
    ch.remCfg = made.remCfg;
    ch.locCfg = made.locCfg;
    ch.remRfc = made.remRfc;
    ch.locRfc = made.locRfc;
    ch.RemExtFlow = made.RemExtFlow;
    ch.LocExtFlow = made.LocExtFlow;
}

inline void links_up()
{
    BtH_Init_ConnTable();
    for (uint16_t i = 0; i < 2; ++i) {
        BtHConnRec &l = BtHConn[BtH_Alloc_Conn(kPeers[i], BTH_LINK_ACL)];
        l.linkType = BTH_LINK_ACL;
        l.type = kTypes[i];
        l.ConnHnd = static_cast<uint16_t>(i + 1);
        BtL_Update_Conn(&l);
    }
    BTL_COCH &ch = BtLCOCh[0];
    options_as_made(ch);
    ch.state = BTL_ST_OPEN;
    ch.Conn = BtL_FindConn(kPeers[1], BTH_CTRLR_TYPE_BREDR);
    ch.readDest = area;
}

inline void links_down()
{
    for (uint16_t i = 0; i < 2; ++i)
        BtL_Remove_Conn(kPeers[i], kTypes[i]);
    BtK_Buf_FreeEx(BtLRxSigPkt);
    BtLRxSigPkt = nullptr;
}

// Hands the input's records of (flags, length, fragment) to the receive path: flags bit 0
// selects the BR/EDR link, bits 1-2 are the packet-boundary flag.
inline void receive_records(const uint8_t *data, size_t size)
{
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t flags = data[at];
        const size_t length = data[at + 1];
        at += 2;
        if (at + length > size)
            break;
        BLM_BUF *buf = fuzz_buffer_of(data + at, length, 4);
        if (buf == nullptr)
            break;
        at += length;
        BtL_LP_Rx_Data(buf, static_cast<uint16_t>((flags & 1) + 1),
                       static_cast<uint8_t>((flags >> 1) & 3), 0);
        BtK_Buf_FreeEx(buf);
    }
}

// Runs the scenario between links_up and links_down: every buffer the receive path kept must be
// back once the links are gone.
template <typename Scenario> void with_links(Scenario scenario)
{
    const uint32_t before = azurn_testing::free_buffer_nodes();
    links_up();
    scenario();
    links_down();
    if (azurn_testing::free_buffer_nodes() != before)
        __builtin_trap();
}

} // namespace fuzz_links
