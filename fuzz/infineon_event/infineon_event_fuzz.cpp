// The Infineon vendor event handler, one vendor event per input: a byte choosing whether the
// start-up is running (bit 0) and the start-up event (bit 1: 7, else 0), then the event's code
// and its bytes. Commands wait in the queue; nothing runs the timers.
#include "bt_hci_cmd.h"
#include "bt_hci_infineon.h"
#include "bt_hci_vendors.h"
#include "../hci_event/host_running.h"

#include <cstddef>
#include <cstdint>

namespace
{

BtHInfineonInitInfo record;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running(
            {"rt_post", "BT_HCI", "BT_LOG", "BT_TIMER", "BT_BUF", "BT_BUFFER", "POS"}) != 0)
        return 1;
    BtH_SetInitInfo(BTH_INITINFO_INFINEON, &record);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 257)
        return 0;
    BtH_ClearCommandQueue();
    BtHHost.BtHHC.NumCmdPkts = 0;
    BtHHost.mainState = (data[0] & 1) != 0 ? BTH_MAINST_INIT : BTH_MAINST_READY;
    BtH_SetModuleStartUpEvent((data[0] & 2) != 0 ? 7 : 0);
    record.flags = 0;
    BtHInfineonSpecificEvent(data[1], static_cast<uint32_t>(size - 2),
                             size > 2 ? data + 2 : nullptr);
    BtHSpecificEventOnStartUp(data[1], static_cast<uint32_t>(size - 2),
                              size > 2 ? data + 2 : nullptr);
    BtHHost.BtHHC.NumCmdPkts = 0;
    return 0;
}
