#include "bt_hci_evt_check.h"

#include "azurn_log.h"
#include "bt_hci_evt.h"

namespace
{

struct Minimum {
    uint16_t id;
    uint16_t length;
};

// Return bytes after the status, for status 0.
constexpr Minimum kReturns[] = {
    {0x040B, 6},  {0x0809, 3},  {0x0C19, 1},  {0x0C2D, 3},   {0x0C1B, 4}, {0x0C1D, 4},
    {0x0C42, 1},  {0x0C44, 1},  {0x0C46, 1},  {0x0C51, 241}, {0x0C55, 1}, {0x0C57, 32},
    {0x1001, 8},  {0x1002, 64}, {0x1003, 8},  {0x1009, 6},   {0x1403, 3}, {0x1405, 3},
    {0x1406, 13}, {0x1407, 8},  {0x2017, 16}, {0x2018, 8},
};

// What a failed command still echoes: its handle or address.
constexpr Minimum kEchoes[] = {
    {0x040B, 6}, {0x041A, 6}, {0x0809, 2}, {0x0C2D, 2},
    {0x1403, 2}, {0x1405, 2}, {0x1406, 2}, {0x1407, 2},
};

template <size_t N> uint32_t lookup(const Minimum (&table)[N], uint16_t id)
{
    for (const Minimum &m : table)
        if (m.id == id)
            return m.length;
    return 0;
}

} // namespace

extern "C" {

int32_t BtH_Evt_Check(BLM_BUF *buf)
{
    const uint32_t length = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    if (length < BTH_EVT_HEADER || blm_buf_next(buf) != nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "HCI event dropped: %u bytes", static_cast<unsigned>(length));
        return 0;
    }
    const uint8_t code = buf->b_datap[0];
    const uint32_t announced = buf->b_datap[1];
    const uint32_t present = length - BTH_EVT_HEADER;
    const uint32_t needed = BtH_Evt_MinLength(code);
    if (present < announced || announced < needed) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR,
                "HCI event 0x%02x dropped: %u parameter bytes of %u announced, %u needed", code,
                static_cast<unsigned>(present), static_cast<unsigned>(announced),
                static_cast<unsigned>(needed));
        return 0;
    }
    return 1;
}

int32_t BtH_CmdComplete_Check(uint16_t opcode, uint8_t status, uint32_t returned)
{
    const uint32_t needed = status == 0 ? lookup(kReturns, opcode) : lookup(kEchoes, opcode);
    if (returned >= needed)
        return 1;
    OZL_LOG(BT_HCI, SUP_LOG_ERR, "Command Complete 0x%04x dropped: %u return bytes, %u needed",
            opcode, static_cast<unsigned>(returned), static_cast<unsigned>(needed));
    return 0;
}
}
