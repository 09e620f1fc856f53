// The Infineon vendor commands, the version read's completion and the configuration word.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_infineon.h"
#include "bt_hci_vendors.h"

#include <string.h>

namespace
{

// Packs the arguments of vendor commands into little-endian parameter blocks and hands them to the
// command sender. The version read is the one with a reply handled here: its completion enters
// through BtHInfineonSpecificCmdComplete, updates BtHHost and reaches the callback stored by
// BtH_Infineon_ReadHwSw. BtH_Infineon_SetBluetoothConfig sends nothing; it fills the word that the
// BD data edit reads later, so it has to be called before the start-up gets that far.
constexpr uint16_t kReadSwVersion = 0xFC05;
constexpr uint32_t kVersionBytes = 9;
// An HCI command carries at most 255 parameter bytes, and six of them go to the address, type and
// length.
constexpr uint32_t kMaxMemoryBytes = 255 - 6;

bool send(uint16_t opcode, const uint8_t *params, uint32_t length)
{
    return BtH_Tx_CmdParams(opcode, params, length) != BTH_TX_DROPPED;
}

void version_read(uint8_t status, const uint8_t *r, uint32_t length)
{
    // A short reply is dropped before anything changes: BtHHost keeps its values and the callback
    // is not called.
    if (length < kVersionBytes) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "INFINEON_READ_SW_VERSION: %u bytes, too short",
                     static_cast<unsigned>(length));
        return;
    }
    uint8_t version[kVersionBytes];
    memcpy(version, r, kVersionBytes);
    BtHHost.localVersion.hciRevision = BtH_U16(version);
    BtHHost.localVersion.manufacturer = BTH_MANUFACTURER_INFINEON;
    BtHHost.manufacturer = BTH_MANUFACTURER_INFINEON;
    // The callback gets a pointer to a local array, so it must copy the nine bytes before it
    // returns. A failed status still reaches it, as a first argument of 1.
    if (BtHInfineonReadHwSw_Cb != nullptr)
        BtHInfineonReadHwSw_Cb(status != 0, version);
    else
        OZL_LOG(rt_post, SUP_LOG_INFO, "INFINEON_READ_SW_VERSION: No Callback (hw=%x, fw=%x)",
                BtH_U16(version), version[4]);
}

} // namespace

extern "C" {

BtH_Infineon_ReadHwSwCb BtHInfineonReadHwSw_Cb;
uint32_t BtHInfineonConfig;
uint8_t BtHInfineonConfigured;

void BtHInfineonSpecificCmdComplete(uint16_t opcode, uint8_t status, const uint8_t *returns,
                                    uint32_t length)
{
    if (!AZURN_CHECK(returns != nullptr, "0"))
        return;
    if (opcode == kReadSwVersion)
        version_read(status, returns, length);
}

// The callback stays stored after the reply, so later completions of this opcode reach it too.
// Null leaves just the log line.
void BtH_Infineon_ReadHwSw(BtH_Infineon_ReadHwSwCb callback)
{
    BtHInfineonReadHwSw_Cb = callback;
    BtH_Tx_Cmd(&BtHHost, kReadSwVersion, nullptr);
}

void BtH_Infineon_ManufacturerMode(uint8_t enter, uint8_t value)
{
    const uint8_t p[2] = {enter, value};
    AZURN_CHECK(send(0xFC11, p, sizeof p), "0");
}

void BtH_Infineon_WritePCMMode(uint16_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f,
                               uint16_t g)
{
    // The two leading zeros and the unlisted last two bytes are room for a and g, filled in below.
    uint8_t p[9] = {0, 0, b, c, d, e, f};
    BtH_Put16(p, a);
    BtH_Put16(p + 7, g);
    AZURN_CHECK(send(0xFC04, p, sizeof p), "0");
}

void BtH_Infineon_EnablePCMLoop(uint8_t enable)
{
    send(0xFC1C, &enable, 1);
}

void BtH_Infineon_TestMode(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f,
                           uint8_t g, uint16_t h)
{
    uint8_t p[9] = {a, b, c, d, e, f, g};
    BtH_Put16(p + 7, h);
    AZURN_CHECK(send(0xFC1A, p, sizeof p), "0");
}

void BtH_Infineon_MemoryWrite(uint32_t address, uint8_t type, uint8_t length, const uint8_t *data)
{
    uint8_t p[255];
    // The check comes before the copy because length may be up to 255 while just 249 bytes fit
    // behind the header. When it fails, the && below keeps the unfilled buffer from being sent.
    const bool fits = data != nullptr && length <= kMaxMemoryBytes;
    if (fits) {
        // Two low-first halves give a little-endian address: 0x11223344 goes out as 44 33 22 11.
        BtH_Put16(p, static_cast<uint16_t>(address));
        BtH_Put16(p + 2, static_cast<uint16_t>(address >> 16));
        p[4] = type;
        p[5] = length;
        memcpy(p + 6, data, length);
    }
    AZURN_CHECK(fits && send(0xFC8E, p, 6u + length), "NULL != buf && data!=NULL");
}

void BtH_Infineon_SignalProcConfig(uint16_t a, uint16_t b, uint16_t c)
{
    uint8_t p[6];
    BtH_Put16(p, a);
    BtH_Put16(p + 2, b);
    BtH_Put16(p + 4, c);
    send(0xFC2C, p, sizeof p);
}

void BtH_Infineon_ActiveTester(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f,
                               uint8_t g)
{
    const uint8_t p[7] = {a, b, c, d, e, f, g};
    AZURN_CHECK(send(0xFC45, p, sizeof p), "0");
}

void BtH_Infineon_EnableLPM(uint8_t enable)
{
    send(0xFC07, &enable, 1);
}

void BtH_Infineon_BurstComposerConfig(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t p[4] = {a, b, c, d};
    send(0xFC44, p, sizeof p);
}

// Replaces bits 0 to 6 and keeps the higher ones. The first five arguments count by their lowest
// bit alone, so 3 sets the bit and 2 does not; the last two are inverted and set bits 5 and 6 when
// they are 0. For example, 3, 0, 1, 0, 1, 0, 7 gives 0x35.
void BtH_Infineon_SetBluetoothConfig(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
                                     uint8_t b5, uint8_t b6)
{
    uint32_t c = BtHInfineonConfig & ~0x7Fu;
    c |= (b0 & 1u) | (b1 & 1u) << 1 | (b2 & 1u) << 2 | (b3 & 1u) << 3 | (b4 & 1u) << 4;
    c |= static_cast<uint32_t>(b5 == 0) << 5 | static_cast<uint32_t>(b6 == 0) << 6;
    BtHInfineonConfig = c;
    // BtH_InfineonEDR_SaveBDData checks this mark and logs an error when it is still 0.
    BtHInfineonConfigured = 1;
}
}
