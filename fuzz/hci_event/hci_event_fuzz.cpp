// The HCI event dispatcher, one event per input (the input is the event from its code on),
// with the host running, a few links up, an ACL and an SCO link being set up and a name
// request running. Commands the handling sends wait in the queue: no credit is ever left for
// them; what a credit lets out goes to the in-memory UART.
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_evt.h"
#include "bt_hci_host.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_scan.h"
#include "host_running.h"
#include "btk_buf.h"
#include "ozl/ozl_log_dyn.h"
#include "ozl/sup_alarm.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace
{

void links_up()
{
    BtH_Init_ConnTable();
    const uint8_t peers[3][6] = {
        {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18}};
    const uint8_t types[3] = {BTH_LINK_ACL, BTH_LINK_SCO, BTH_LINK_ACL};
    for (uint16_t i = 0; i < 3; ++i) {
        const uint16_t index = BtH_Alloc_Conn(peers[i], types[i]);
        BtHConn[index].linkType = types[i];
        BtHConn[index].ConnHnd = static_cast<uint16_t>(i + 1);
        BtHConn[index].pktsInFlight = 4;
    }
    BtHHost.BtHHC.aclPktsInFlight = 8;
    // A connection being set up and a name request running, for their completions.
    const uint8_t pending[6] = {19, 20, 21, 22, 23, 24};
    const uint16_t index = BtH_Alloc_Conn(pending, BTH_LINK_ACL);
    BtHConn[index].linkType = BTH_LINK_ACL;
    BtHConn[index].direction = BTH_DIR_LOCAL;
    // An SCO link being set up on the first ACL link, for the synchronous completions.
    const uint16_t sco = BtH_Alloc_Conn(peers[0], BTH_LINK_SCO);
    BtHConn[sco].linkType = BTH_LINK_SCO;
    BtHConn[sco].direction = BTH_DIR_LOCAL;
    BtH_InitInquiryState();
    BtH_InitRemNameQueue();
    BtH_Req_RemName(nullptr, peers[0]);
    BtH_StartRemNameGuard();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"rt_post", "BT_HCI", "BT_LOG", "BT_BUF", "BT_BUFFER", "POS"}) != 0)
        return 1;
    // The name guard never expires during a run.
    BtH_SetPageTO(0xFFFF);
    BtH_ClearCommandQueue();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 300)
        return 0;
    links_up();
    BtH_ClearCommandQueue();
    BLM_BUF *buf = fuzz_buffer_of(data, size, 2);
    if (buf == nullptr)
        return 0;
    BtH_Rx_Evt(buf);
    BtHHost.BtHHC.NumCmdPkts = 0;
    return 0;
}
