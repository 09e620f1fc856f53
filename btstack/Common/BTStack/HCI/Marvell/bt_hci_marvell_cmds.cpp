// The Marvell vendor commands: test mode, PCM and codec settings, coexistence, calibration
// read-back, register access with bulk reads, firmware revision and the PCM slots.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_marvell.h"

namespace
{

constexpr uint16_t kReadMem = 0xFC01;
constexpr uint16_t kWriteMem = 0xFC02;
constexpr uint16_t kHostPcmConfig = 0xFC6F;
constexpr uint8_t kNoSlot = 0xFF;
constexpr uint8_t kRequestConnecting = 0;
constexpr uint8_t kRequestDisconnecting = 1;
constexpr uint8_t kRequestIdle = 2;

// False means that the command was dropped before it was sent; true says nothing yet about the
// controller's answer.
bool marvell_send(uint16_t opcode, const uint8_t *params, uint32_t length)
{
    return BtH_Tx_CmdParams(opcode, params, length) != BTH_TX_DROPPED;
}

// The senders that report a lost command.
void send_checked(uint16_t opcode, const uint8_t *params, uint32_t length)
{
    AZURN_CHECK(marvell_send(opcode, params, length), "0");
}

// Low word first: 0x8000A738 is stored as 0xA738 at p and 0x8000 at p + 2.
void put32(uint8_t *p, uint32_t v)
{
    BtH_Put16(p, static_cast<uint16_t>(v));
    BtH_Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Progress of the one bulk read, kept between calls. The remaining count excludes the chunk
// already requested, and starting a new bulk read overwrites the old one.
struct Bulk {
    uint32_t address;
    uint8_t chunk;
    uint32_t remaining;
};

Bulk bulk;

// Nothing in this stack fills the handles or returns a request to idle.
struct Slots {
    uint8_t connected = 0;
    uint8_t request = kRequestConnecting;
    BtH_Marvell_SlotCb callback = nullptr;
    uint16_t handles[BTH_MARVELL_SLOTS] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
};

Slots slots;

// The handle sits at bytes 2 and 3; action is 0 from the connect call and 1 from the disconnect
// call.
void slot_command(uint8_t action, uint16_t handle)
{
    uint8_t p[6] = {action, 0x00, 0, 0, 0xFF, 0xFF};
    BtH_Put16(p + 2, handle);
    marvell_send(kHostPcmConfig, p, sizeof p);
}

} // namespace

extern "C" {

void BtH_Marvell_TestMode(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f,
                          uint16_t g, uint8_t h)
{
    // Four fixed bytes lead, a to f fill bytes 4 to 9, g goes into the two zeros at 10 and 11, and
    // h is last.
    uint8_t p[13] = {0x80, 0x80, 0x80, 0x80, a, b, c, d, e, f, 0, 0, h};
    BtH_Put16(p + 10, g);
    send_checked(0xFC19, p, sizeof p);
}

void BtH_Marvell_WritePCMSettings(uint8_t value)
{
    send_checked(0xFC07, &value, 1);
}

void BtH_Marvell_CfgWolfsonCodec(const uint8_t *settings)
{
    // The length is fixed, so settings must point to at least 10 readable bytes.
    send_checked(0xFC08, settings, 10);
}

void BtH_Marvell_SetSCODataPath(uint8_t path)
{
    send_checked(0xFC1D, &path, 1);
}

void BtH_Marvell_WritePCMSyncSettings(uint8_t a, uint16_t b)
{
    uint8_t p[3] = {a};
    BtH_Put16(p + 1, b);
    send_checked(0xFC28, p, sizeof p);
}

void BtH_Marvell_WritePCMLinkSettings(uint16_t value)
{
    uint8_t p[2];
    BtH_Put16(p, value);
    send_checked(0xFC29, p, sizeof p);
}

void BtH_Marvell_SetCoexParams(uint8_t a, uint8_t b, uint16_t c, uint16_t d, uint16_t e, uint16_t f,
                               uint16_t g, uint8_t h, uint8_t i)
{
    uint8_t p[14] = {a, b};
    // The five words land at offsets 2, 4, 6, 8 and 10, which leaves bytes 12 and 13 for h and i.
    const uint16_t words[5] = {c, d, e, f, g};
    for (int k = 0; k < 5; ++k)
        BtH_Put16(p + 2 + 2 * k, words[k]);
    p[12] = h;
    p[13] = i;
    send_checked(0xFC4E, p, sizeof p);
}

void BtH_Marvell_GetCalibrationParams(void)
{
    send_checked(0xFC60, nullptr, 0);
}

// The 32-bit and 16-bit writes share opcode 0xFC02 and differ in parameter length, 8 bytes against
// 6. Both go through marvell_send and ignore its result, so a dropped write is not reported.
void BtH_Marvell_WriteRegister(uint32_t address, uint32_t value)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "Set Marvell Register  0x%08x = 0x%08x (32bit)", address, value);
    uint8_t p[8];
    put32(p, address);
    put32(p + 4, value);
    marvell_send(kWriteMem, p, sizeof p);
}

void BtH_Marvell_WriteRegister16(uint32_t address, uint16_t value)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "Set Marvell Register 0x%08x = 0x%04x (16bit)", address, value);
    uint8_t p[6];
    put32(p, address);
    BtH_Put16(p + 4, value);
    marvell_send(kWriteMem, p, sizeof p);
}

void BtH_Marvell_ReadRegister(uint32_t address, uint8_t count)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s register 0x%08x", __func__, address);
    uint8_t p[5];
    put32(p, address);
    // The count is a single byte, so one read covers at most 255 bytes; longer ranges go through
    // the bulk read.
    p[4] = count;
    marvell_send(kReadMem, p, sizeof p);
}

// Sends one read per call and remembers the rest. With chunk 16 and total 40 the first call reads
// 16 and leaves 24, the next two calls read 16 at address + 16 and 8 at address + 32, and a
// further call finds a chunk of 0 and sends nothing.
void BtH_Marvell_ReadBulkRegister(uint32_t address, uint8_t chunk, uint32_t total)
{
    if (total != 0) {
        bulk.address = address;
        // The smaller of the two never exceeds chunk, so the cast to one byte loses nothing.
        bulk.chunk = static_cast<uint8_t>(chunk < total ? chunk : total);
        bulk.remaining = total - bulk.chunk;
    } else {
        // The address moves by the chunk last requested, so this must come before the chunk is
        // recomputed.
        bulk.address += bulk.chunk;
        bulk.chunk =
            static_cast<uint8_t>(bulk.chunk < bulk.remaining ? bulk.chunk : bulk.remaining);
        bulk.remaining -= bulk.chunk;
    }
    if (bulk.chunk != 0)
        BtH_Marvell_ReadRegister(bulk.address, bulk.chunk);
}

void BtH_Marvell_ReadBulkRegister_Continue(void)
{
    // The total of 0 selects the continuing branch, which ignores the other two arguments.
    BtH_Marvell_ReadBulkRegister(0, 0, 0);
}

void BtH_Marvell_ReadFirmwareRevision(void)
{
    marvell_send(0xFC0F, nullptr, 0);
}

uint32_t BtH_Marvell_ConnectSlot(uint8_t slot, uint32_t, BtH_Marvell_SlotCb callback)
{
    if (slots.connected != kNoSlot) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Already one Sco connected");
        return 0;
    }
    if (slots.request != kRequestIdle || slot >= BTH_MARVELL_SLOTS) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Another request is already on going");
        return 0;
    }
    // The slot, the request and the callback are recorded before the command goes out, so they are
    // in place whenever its answer comes.
    slots.connected = slot;
    slots.request = kRequestConnecting;
    slots.callback = callback;
    slot_command(0, slots.handles[slot]);
    return 1;
}

uint32_t BtH_Marvell_DisconnectSlot(BtH_Marvell_SlotCb callback)
{
    if (slots.connected == kNoSlot) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "No Sco connected");
        return 0;
    }
    if (slots.request != kRequestIdle) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Another request is already on going");
        return 0;
    }
    // The index is within the array: kNoSlot was refused above, and ConnectSlot stores only slots
    // below BTH_MARVELL_SLOTS.
    const uint16_t handle = slots.handles[slots.connected];
    AZURN_CHECK(handle != 0xFFFF, "connHandle != MAX_UINT16");
    slots.request = kRequestDisconnecting;
    slots.callback = callback;
    slot_command(1, handle);
    return 1;
}

void BtH_Marvell_AssociateSlot(void) {}

void BtH_Marvell_DissociateSlot(void) {}
}
