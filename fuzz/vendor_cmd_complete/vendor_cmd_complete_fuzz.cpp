// The Marvell and TI command-complete handlers, one result per input: a byte choosing the
// vendor (bit 0: TI, else Marvell), the opcode (2 bytes, little-endian), the status, then the
// return parameters. A register result carries a bulk read on: its commands wait in the queue.
#include "bt_hci_cmd.h"
#include "bt_hci_marvell.h"
#include "bt_hci_ti.h"
#include "bt_hci_vendors.h"
#include "../hci_event/host_running.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return fuzz_host_running({"rt_post", "BT_HCI", "BT_LOG", "BT_BUF", "BT_BUFFER", "POS"});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 260)
        return 0;
    BtH_ClearCommandQueue();
    BtHHost.BtHHC.NumCmdPkts = 0;
    const uint16_t opcode = static_cast<uint16_t>(data[1] | data[2] << 8);
    const uint8_t *returns = size > 4 ? data + 4 : nullptr;
    const uint32_t length = static_cast<uint32_t>(size - 4);
    if ((data[0] & 1) != 0)
        BtHTISpecificCmdComplete(opcode, data[3], returns, length);
    else
        BtHMarvellSpecificCmdComplete(opcode, data[3], returns, length);
    return 0;
}
