#include "bt_hci_security.h"

#include "bt_hci_cmd.h"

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

void BtH_EnableAuth(uint8_t value)
{
    BtH_Tx_CmdParams(0x0C20, &value, 1);
}
}
