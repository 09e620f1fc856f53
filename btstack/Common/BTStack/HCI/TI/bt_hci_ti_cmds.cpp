// The TI vendor commands (radio tester, BER meter, loop-backs, DDIP), the vendor event log and
// the BER meter's result.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_ti.h"
#include "bt_hci_vendors.h"

namespace
{

constexpr uint16_t kReadBerResult = 0xFD13;
constexpr uint32_t kTesterRegister = 0x0019180C;

// The chip code is written by the start-up from the system status. With no record, or before that
// status has come, the senders below use the layouts for other chips.
bool wl8()
{
    const BtHTIInitInfo *info = BtHTIRecord();
    return info != nullptr && info->chip == BTH_TI_CHIP_WL8;
}

void ti_send(uint16_t opcode, const uint8_t *params, uint32_t length)
{
    BtH_Tx_CmdParams(opcode, params, length);
}

// The WL8 variants take the power level halved; above 7 it is reported and sent anyway.
uint8_t wl8_power(uint8_t power, const char *function)
{
    // Whole-number halving: 15 gives 7 and passes, 16 gives 8 and is reported under the caller's
    // name.
    const uint8_t half = static_cast<uint8_t>(power / 2);
    if (half > 7)
        azurn_soft_assert(0, function, __LINE__, "powerLevel <= 7");
    return half;
}

// Reads fixed offsets without a check of its own: one byte at 0, 16 bits at 1, 32 bits at 3 and 32
// bits at 7, ending at byte 10. The table's minimum of 11 is what covers these reads.
void ber_result(const uint8_t *r, uint32_t)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "Finished at least first test = %d", r[0]);
    OZL_LOG(rt_post, SUP_LOG_INFO, "Number of packet received in current measurment = %d",
            BtH_U16(r + 1));
    OZL_LOG(rt_post, SUP_LOG_INFO, "Total bits counted = %d", static_cast<int>(BtH_U32(r + 3)));
    OZL_LOG(rt_post, SUP_LOG_INFO, "Number of bits error found = %d",
            static_cast<int>(BtH_U32(r + 7)));
}

// A handler may read as many bytes as its minimum without testing the length again.
struct Result {
    uint16_t opcode;
    uint32_t minimum;
    void (*handle)(const uint8_t *returns, uint32_t length);
};

constexpr Result kResults[] = {
    {kReadBerResult, 11, ber_result},
};

} // namespace

extern "C" {

void BtHTISpecificEvent(uint8_t code, uint32_t length, const uint8_t *data)
{
    // Two bytes are the least accepted: data[0] becomes part of the logged code, and at least one
    // must follow it.
    if (length < 2 || data == nullptr)
        return;
    // The second byte goes above the event code: code 0x05 with data[0] 0x12 is logged as 0x1205.
    // The length counts what follows data[0].
    BtH_Log_Evt(0xFF, 0, 2, static_cast<uint32_t>(code | data[0] << 8), length - 1);
}

void BtHTISpecificCmdComplete(uint16_t opcode, uint8_t, const uint8_t *returns, uint32_t length)
{
    // An opcode that is not in the table falls through without a log line.
    for (const Result &r : kResults) {
        if (r.opcode != opcode)
            continue;
        if (returns == nullptr || length < r.minimum) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Invalid length for command response");
            return;
        }
        r.handle(returns, length);
        return;
    }
}

// Channels 0 to 39 take the even frequencies, 2402 to 2480 MHz, and 40 to 78 the odd ones between:
// 40 gives 2403 and 78 gives 2479. The value 0xFF is no channel and passes through widened to
// 0xFFFF.
uint16_t BtH_TI_ChannelFrequency(uint8_t channel)
{
    if (channel == 0xFF)
        return 0xFFFF;
    if (channel < 40)
        return static_cast<uint16_t>((channel + 1201) * 2);
    return static_cast<uint16_t>(2 * channel + 2323);
}

void BtH_TI_DDIP_Configure(void)
{
    const uint8_t p[9] = {0x46, 0x46, 0x02, 0x07, 0x02, 0x01, 0x01, 0xFF, 0xFF};
    ti_send(0xFD55, p, sizeof p);
}

void BtH_TI_WriteHardwareRegister(uint32_t address, uint16_t value)
{
    uint8_t p[6];
    // Low half first, so the address goes out in little-endian order: 0x200869E4 becomes E4 69 08
    // 20.
    BtH_Put16(p, static_cast<uint16_t>(address));
    BtH_Put16(p + 2, static_cast<uint16_t>(address >> 16));
    BtH_Put16(p + 4, value);
    ti_send(0xFF01, p, sizeof p);
}

void BtH_TI_DRPb_Tester_Packet_TX_RX(uint8_t mode, uint8_t tx, uint8_t rx, uint8_t type,
                                     uint8_t pattern, uint16_t length, uint8_t power,
                                     uint8_t whitening, uint16_t prbs)
{
    // Other chips take the channel numbers as they are, in 12 bytes. The WL8 layout swaps mode and
    // type and needs 14 bytes, as each channel becomes a 16-bit frequency.
    if (!wl8()) {
        uint8_t p[12] = {mode, tx, rx, type, pattern, 0x00, 0, 0, power, whitening};
        BtH_Put16(p + 6, length);
        BtH_Put16(p + 10, prbs);
        ti_send(0xFD85, p, sizeof p);
        return;
    }
    uint8_t p[14] = {type, mode};
    BtH_Put16(p + 2, BtH_TI_ChannelFrequency(tx));
    BtH_Put16(p + 4, BtH_TI_ChannelFrequency(rx));
    p[6] = pattern;
    p[7] = 0x00;
    BtH_Put16(p + 8, length);
    p[10] = wl8_power(power, "BtH_TI_WL8_DRPb_Tester_Packet_TX_RX");
    p[11] = whitening;
    BtH_Put16(p + 12, prbs);
    ti_send(0xFDCC, p, sizeof p);
}

void BtH_TI_DRPb_Tester_Con_TX(uint8_t a, uint8_t b, uint8_t channel, uint8_t power, uint32_t c,
                               uint32_t d)
{
    // The reset is queued ahead of the test command for both layouts.
    BtH_Tx_Cmd(&BtHHost, BTH_OC_RESET, nullptr);
    if (!wl8()) {
        uint8_t p[12] = {a, b, channel, power};
        BtH_Put16(p + 4, static_cast<uint16_t>(c));
        BtH_Put16(p + 6, static_cast<uint16_t>(c >> 16));
        BtH_Put16(p + 8, static_cast<uint16_t>(d));
        BtH_Put16(p + 10, static_cast<uint16_t>(d >> 16));
        ti_send(0xFD84, p, sizeof p);
        // Must follow the test command, and applies only to chips other than WL8 with a nonzero
        // first argument.
        if (a != 0)
            BtH_TI_WriteHardwareRegister(kTesterRegister, 0x0101);
        return;
    }
    // The 16-bit frequency makes this one byte longer than the other layout and moves c and d to
    // odd offsets, 5 and 9, hence the writes by halves.
    uint8_t p[13];
    BtH_Put16(p, BtH_TI_ChannelFrequency(channel));
    p[2] = a;
    p[3] = b;
    p[4] = wl8_power(power, "BtH_TI_WL8_DRPb_Tester_Con_TX");
    BtH_Put16(p + 5, static_cast<uint16_t>(c));
    BtH_Put16(p + 7, static_cast<uint16_t>(c >> 16));
    BtH_Put16(p + 9, static_cast<uint16_t>(d));
    BtH_Put16(p + 11, static_cast<uint16_t>(d >> 16));
    ti_send(0xFDCA, p, sizeof p);
}

void BtH_TI_DRPb_Tester_Con_RX(uint8_t channel, uint8_t b)
{
    if (!wl8()) {
        const uint8_t p[2] = {channel, b};
        ti_send(0xFD17, p, sizeof p);
        return;
    }
    uint8_t p[3];
    BtH_Put16(p, BtH_TI_ChannelFrequency(channel));
    p[2] = b;
    ti_send(0xFDCB, p, sizeof p);
}

void BtH_TI_DRPb_BER_Meter_Start(uint8_t a, const uint8_t *address, uint8_t b, uint8_t c,
                                 uint16_t d, uint16_t e, uint16_t f, uint8_t g)
{
    uint8_t p[17] = {a, 0x00};
    // Turns the address round: address[5] lands at p[2] and address[0] at p[7]. The caller must
    // supply all six bytes.
    for (int i = 0; i < 6; ++i)
        p[2 + i] = address[5 - i];
    p[8] = b;
    p[9] = c;
    BtH_Put16(p + 10, d);
    BtH_Put16(p + 12, e);
    BtH_Put16(p + 14, f);
    p[16] = g;
    ti_send(0xFD8B, p, sizeof p);
}

void BtH_TI_DRP_Read_BER_Meter_Result(void)
{
    // The figures come later, as the command-complete for this opcode, and are logged by
    // ber_result.
    BtH_Tx_Cmd(&BtHHost, kReadBerResult, nullptr);
}

void BtH_TI_PCM_Loopback_enable(uint8_t enable)
{
    ti_send(0xFE28, &enable, 1);
}

void BtH_TI_UART_Loopback_enable(void)
{
    ti_send(0xFD4B, nullptr, 0);
}
}
