#include "bt_hci_scan.h"

#include "bt_hci_cmd_bytes.h"

namespace
{
uint64_t page_guard_ms = BTH_PAGE_GUARD_DEFAULT_MS;
} // namespace

extern "C" {

void BtH_WriteScanEnable(uint8_t value)
{
    BtH_Tx_CmdBytes(0x0C1A, &value, 1);
}

void BtH_SetPageTO(uint16_t slots)
{
    const uint8_t p[2] = {static_cast<uint8_t>(slots), static_cast<uint8_t>(slots >> 8)};
    BtH_Tx_CmdBytes(0x0C18, p, sizeof p);
    page_guard_ms = static_cast<uint64_t>(slots) * 625 / 1000 + 500;
}

uint64_t BtH_GetPageGuardTime(void)
{
    return page_guard_ms;
}

void BtH_BC_WriteInquiryMode(uint8_t mode)
{
    BtH_Tx_CmdBytes(0x0C45, &mode, 1);
}
}
