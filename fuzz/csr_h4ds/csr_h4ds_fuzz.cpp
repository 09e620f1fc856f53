// The CSR deep-sleep link's receive entry: the first byte sets the link state (awake, peer
// awake, wake-up engaged, sleep requested, wake timer pending, sync state, an SCO link up),
// then each message is a length byte (low four bits) and that many bytes after the indicator.
// Link messages go to the in-memory UART; the low-power context to a store in a scratch folder.
#include "bt_hci_conn.h"
#include "bt_hci_csr.h"
#include "bt_hci_csr_h4ds.h"
#include "bt_hci_host.h"
#include "btk_buf.h"
#include "../hci_event/host_running.h"
#include "../run_folder.h"
#include "vantordb/object_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{

BtHCsrInitInfo record;

int32_t sleep_allowed()
{
    return 1;
}

void wake_up() {}

void set_state(uint8_t bits)
{
    BtHCsrH4dsAwake = bits & 1;
    BtHCsrH4dsPeerAwake = (bits >> 1) & 1;
    BtHCsrH4dsWakeEngaged = (bits >> 2) & 1;
    BtHCsrH4dsSleepRequested = (bits >> 3) & 1;
    BtHCsrH4dsWakeTimerPending = (bits >> 4) & 1;
    BtHCsrH4dsSyncState = (bits >> 5) & 3;
    BtH_Init_ConnTable();
    if ((bits & 0x80) != 0) {
        const uint8_t peer[6] = {1, 2, 3, 4, 5, 6};
        const uint16_t index = BtH_Alloc_Conn(peer, BTH_LINK_SCO);
        BtHConn[index].linkType = BTH_LINK_SCO;
        BtHConn[index].ConnHnd = 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running(
            {"rt_post", "BT_HCI", "BT_CSR", "BT_BUF", "BT_BUFFER", "BT_TIMER", "POS"}) != 0)
        return 1;
    const std::string folder =
        fuzz_run_folder(std::filesystem::temp_directory_path() / "csr_h4ds_fuzz.XXXXXX");
    if (folder.empty() || quendo_init(folder.c_str()) != 1)
        return 1;
    record.wakeUpTicks = 3;
    BtH_SetInitInfo(BTH_INITINFO_CSR, &record);
    BtHHost.manufacturer = 10;
    BtH_CSR_InitLPMMngt(sleep_allowed, wake_up);
    // A Conf acknowledged once would drive the controller start-up, which is not under test.
    BtHCsrH4dsConfigured = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 512)
        return 0;
    BtH_ClearCommandQueue();
    BtHHost.BtHHC.NumCmdPkts = 0;
    set_state(data[0]);
    size_t at = 1;
    while (at < size) {
        const size_t length = data[at++] & 0x0F;
        const size_t n = length < size - at ? length : size - at;
        BLM_BUF *buf = BtK_Buf_AllocEx(static_cast<uint32_t>(n), 0);
        if (buf == nullptr)
            return 0;
        memcpy(buf->b_datap, data + at, n);
        buf->b_datalen = static_cast<uint32_t>(n);
        BtH_CSR_Rx_H4DS(&BtHHost, buf);
        at += n;
    }
    sup_clear_timers_by_callback(BtHCsrWakeUpTimer, 0);
    return 0;
}
