// HCI's ACL receive entry, one packet after another as the transport hands them over (from the
// handle on), over an LE link (handle 1) and a BR/EDR link (handle 2) that L2CAP knows; the
// packets reach the real L2CAP. Input: records of (length, packet).
#include "../hci_event/host_running.h"
#include "bt_hci_acl.h"
#include "bt_hci_conn.h"
#include "bt_l2cap.h"
#include "bt_l2cap_rx.h"
#include "btk_buf.h"
#include "buffer_pools.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

const uint8_t kPeers[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
const uint32_t kTypes[2] = {BTH_CTRLR_TYPE_LE, BTH_CTRLR_TYPE_BREDR};

void links(bool up)
{
    if (!up) {
        for (uint16_t i = 0; i < 2; ++i)
            BtL_Remove_Conn(kPeers[i], kTypes[i]);
        BtK_Buf_FreeEx(BtLRxSigPkt);
        BtLRxSigPkt = nullptr;
        return;
    }
    BtH_Init_ConnTable();
    for (uint16_t i = 0; i < 2; ++i) {
        BtHConnRec &l = BtHConn[BtH_Alloc_Conn(kPeers[i], BTH_LINK_ACL)];
        l.linkType = BTH_LINK_ACL;
        l.type = kTypes[i];
        l.ConnHnd = static_cast<uint16_t>(i + 1);
        BtL_Update_Conn(&l);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"rt_post", "BT_HCI", "BT_L2CAP", "BT_LOG", "BT_BUF", "BT_BUFFER"}) != 0)
        return 1;
    BtL_Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 6000)
        return 0;
    const uint32_t before = azurn_testing::free_buffer_nodes();
    links(true);
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        if (at + length > size || length > 1200)
            break;
        BLM_BUF *buf = BtK_Buf_TryAllocEx(static_cast<uint32_t>(length), 1);
        if (buf == nullptr)
            break;
        memcpy(buf->b_datap, data + at, length);
        buf->b_datalen = static_cast<uint32_t>(length);
        at += length;
        BtH_Rx_ACL(buf, &BtHHost);
    }
    links(false);
    // Every buffer the path kept must be back once the links are gone.
    if (azurn_testing::free_buffer_nodes() != before)
        __builtin_trap();
    return 0;
}
