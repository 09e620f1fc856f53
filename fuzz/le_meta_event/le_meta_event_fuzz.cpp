// The LE Meta event's subevents, one event per input (from its code on), with the host running
// and an LE link (handle 1) up; the LE host is its recording fakes.
#include "../hci_event/host_running.h"
#include "bt_hci_conn.h"
#include "bt_hci_le_evt.h"
#include "btk_buf.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return fuzz_host_running({"rt_post", "BT_HCI", "BT_HCI_4_0", "BT_LOG", "BT_BUF", "BT_BUFFER"});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 300)
        return 0;
    BtH_Init_ConnTable();
    const uint8_t peer[6] = {1, 2, 3, 4, 5, 6};
    BtHConnRec &l = BtHConn[BtH_Alloc_Conn(peer, BTH_LINK_ACL)];
    l.type = BTH_CTRLR_TYPE_LE;
    l.ConnHnd = 1;
    BLM_BUF *buf = fuzz_buffer_of(data, size, 2);
    if (buf == nullptr)
        return 0;
    BtH_Process_LE_MetaEvt(buf);
    BtK_Buf_FreeEx(buf);
    BtH_ClearCommandQueue();
    return 0;
}
