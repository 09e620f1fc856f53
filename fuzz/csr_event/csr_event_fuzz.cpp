// The CSR vendor event handler, one vendor event per input (the channel byte, then the
// message): BCCMD responses and HQ requests with the host running, a DSP patch to serve and
// an audio result awaited. Answers wait in the command queue.
#include "bt_hci_cmd.h"
#include "bt_hci_csr.h"
#include "bt_hci_host.h"
#include "bt_hci_vendors.h"
#include "../hci_event/host_running.h"
#include "btk_buf.h"
#include "ozl/ozl_log_dyn.h"
#include "ozl/sup_alarm.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace
{

const uint16_t kDspPatch[] = {2, 0x1111, 0x2222, 1, 0x3333, 3, 0x4444, 0x5555, 0x6666};
BtHCsrInitInfo record;
uint16_t result;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"rt_post", "BT_HCI", "BT_CSR", "BT_BUF", "BT_BUFFER", "POS"}) != 0)
        return 1;
    record.dspPatchData = kDspPatch;
    record.dspPatchBlocks = 3;
    BtH_SetInitInfo(BTH_INITINFO_CSR, &record);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 256)
        return 0;
    BtH_ClearCommandQueue();
    BtHHost.BtHHC.NumCmdPkts = 0;
    record.resultSlot = &result;
    BtH_CSR_SpecificEvent(data[0], static_cast<uint32_t>(size - 1), data + 1);
    // The credit the event gave back is taken again: answers stay queued.
    BtHHost.BtHHC.NumCmdPkts = 0;
    return 0;
}
