// The Broadcom vendor command-complete handler: input = the opcode's low byte (OGF 0x3F, OCF
// high bits 0), the status, then the return parameters. The FM/RDS callback reads every byte it
// is given.
#include "bt_hci_broadcom.h"
#include "ozl/ozl_log_dyn.h"

#include <cstddef>
#include <cstdint>

namespace
{

volatile uint8_t sink;

void on_fm_rds(uint8_t, uint8_t, uint8_t, uint8_t length, const uint8_t *data)
{
    for (uint8_t i = 0; i < length; ++i)
        sink = static_cast<uint8_t>(sink + data[i]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ozl_log_dyn_set_level("rt_post", -1);
    BtH_Broadcom_Set_FM_RDS_Cmd_Complete_Cb(on_fm_rds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 260)
        return 0;
    const uint16_t opcode = static_cast<uint16_t>(0xFC00 | data[0]);
    BtHBroadcomSpecificCmdComplete(opcode, data[1], size > 2 ? data + 2 : nullptr,
                                   static_cast<uint32_t>(size - 2));
    return 0;
}
