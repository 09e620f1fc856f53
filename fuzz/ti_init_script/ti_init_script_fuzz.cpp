// The TI init script player: input = a whole script, played record by record to its end.
// Commands wait in the queue.
#include "bt_hci_cmd.h"
#include "bt_hci_ti.h"
#include "../hci_event/host_running.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return fuzz_host_running({"rt_post", "BT_HCI", "BT_LOG", "BT_BUF", "BT_BUFFER", "POS"});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    WL127SP212InitPatchData = data;
    WL127SP212InitPatchDataSize = static_cast<uint32_t>(size);
    // Each record takes at least three bytes: the script ends within size / 3 + 1 calls.
    for (size_t i = 0; i <= size / 3 + 1; ++i) {
        BtH_ClearCommandQueue();
        BtHHost.BtHHC.NumCmdPkts = 0;
        if (BtH_TI_LoadInitScript(BTH_TI_SCRIPT_WL127) != 0)
            return 0;
    }
    __builtin_trap();
}
