#include "bt_hci_security.h"

#include "bt_hci_cmd.h"
#include "bt_hci_init.h"

namespace
{
uint8_t simple_pairing_mode;
} // namespace

extern "C" {

void BtH_BC_WriteSimplePairingMode(uint8_t mode)
{
    BtH_Tx_CmdParams(0x0C56, &mode, 1);
    simple_pairing_mode = mode;
}

uint8_t BtH_GetSimplePairingMode(void)
{
    return simple_pairing_mode;
}

uint32_t BtH_SimplePairingInUse(void)
{
    const bool controller = (BtHHost.localFeatures[6] & 0x08) != 0;
    return (BtHStartUp.simplePairingWanted & 0x01) != 0 && controller ? 1 : 0;
}

void BtH_EnableAuth(uint8_t value)
{
    BtH_Tx_CmdParams(0x0C20, &value, 1);
}
}
