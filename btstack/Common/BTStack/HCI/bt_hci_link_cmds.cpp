#include "bt_hci_link_cmds.h"

#include "bt_hci_cmd.h"

namespace
{
constexpr uint16_t kWriteLeHostSupport = 0x0C6D;
} // namespace

extern "C" {

void BtH_WriteLESupport(uint8_t leSupported, uint8_t simultaneous)
{
    const uint8_t params[2] = {leSupported, simultaneous};
    BtH_Tx_CmdParams(kWriteLeHostSupport, params, sizeof params);
}
}
