// The Broadcom vendor commands: each sender lays out its parameters, little-endian, and
// queues one command.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "btk_buf.h"
#include "bt_hci_broadcom.h"
#include "bt_hci_broadcom_send.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_evt_log.h"

#include <string.h>

namespace
{

// Each opcode is the vendor group 0x3F shifted left by 10 bits, plus the command number: 0xFC0A is
// command 0x0A, and 0xFD02 is command 0x102.
constexpr uint16_t kPeekPoke = 0xFC0A;
constexpr uint16_t kSetSupportedFeatures = 0xFC0B;
constexpr uint16_t kFmRds = 0xFC15;
constexpr uint16_t kWriteScoPcmIntParam = 0xFC1C;
constexpr uint16_t kReadScoPcmIntParam = 0xFC1D;
constexpr uint16_t kWritePcmDataFormatParam = 0xFC1E;
constexpr uint16_t kReadPcmDataFormatParam = 0xFC1F;
constexpr uint16_t kWriteScoTimeSlot = 0xFC22;
constexpr uint16_t kReadScoTimeSlot = 0xFC23;
constexpr uint16_t kSetTxPower = 0xFC26;
constexpr uint16_t kSetSleepModeParam = 0xFC27;
constexpr uint16_t kReadSleepModeParam = 0xFC28;
constexpr uint16_t kSleepModeCommand = 0xFC29;
constexpr uint16_t kReadCollaborationMode = 0xFC40;
constexpr uint16_t kWriteCollaborationMode = 0xFC41;
constexpr uint16_t kReadRawRssi = 0xFC48;
constexpr uint16_t kIopTestTx = 0xFC4A;
constexpr uint16_t kIopTestRx = 0xFC4B;
constexpr uint16_t kTxTest = 0xFC51;
constexpr uint16_t kRxTest = 0xFC52;
constexpr uint16_t kWriteHighPriorityConnection = 0xFC57;
constexpr uint16_t kWriteI2SPcmInterfaceParam = 0xFC6D;
constexpr uint16_t kEnableWbs = 0xFC7E;
constexpr uint16_t kLeSetMaxTxRxPair = 0xFCBB;
constexpr uint16_t kEnableH4Ibss = 0xFCD7;
constexpr uint16_t kEnableWbsModified = 0xFD02;
// These two go into the second byte of the one FM/RDS command, which serves both directions.
constexpr uint8_t kFmRdsWrite = 0;
constexpr uint8_t kFmRdsRead = 1;

// The connection handle of the device's ACL link; false when it has none.
bool acl_handle(const uint8_t *address, uint8_t *out)
{
    // A null address takes the value 0xFFFF, so the range check below handles it together with a
    // device that has no link. The two bytes of out are written only on success.
    const uint16_t index = address != nullptr ? BtH_Find_Link_Idx(address, BTH_LINK_ACL) : 0xFFFF;
    if (index >= BTH_MAX_CONN)
        return false;
    BtH_Put16(out, BtHConn[index].ConnHnd);
    return true;
}

// Copies the parameters into a fresh command buffer and queues it, so callers may pass arrays from
// their own stack. Returns 1 once the command is handed over and 0 when no buffer was available;
// the assertion text tells the failing sender apart in the check.
uint32_t send_checked(uint16_t opcode, const uint8_t *params, uint32_t length,
                      const char *assertion)
{
    // The second argument reserves room in front of the data for the command header.
    BLM_BUF *buf = BtK_Buf_AllocEx(length, BTH_CMD_HEADER);
    if (!AZURN_CHECK(buf != nullptr, assertion))
        return 0;
    // Commands without parameters pass a null pointer, which memcpy must not be given even for
    // zero bytes.
    if (length > 0)
        memcpy(buf->b_datap, params, length);
    buf->b_datalen = length;
    BtH_Tx_Cmd(&BtHHost, opcode, buf);
    return 1;
}

} // namespace

extern "C" {

// Null until a callback is set through the setter at the end.
BtH_Broadcom_FMRDSCb BtHBroadcomFMRDSCmdCompleteCb;

uint32_t BtHBroadcomSend(uint16_t opcode, const uint8_t *params, uint32_t length)
{
    return send_checked(opcode, params, length, "NULL != buf");
}

void BtH_Broadcom_Read_Raw_RSSI(const uint8_t *address)
{
    uint8_t p[2];
    // Without an ACL link there is no handle to send, so the command is abandoned before the
    // uninitialised bytes could go out.
    if (!AZURN_CHECK(acl_handle(address, p), "0"))
        return;
    BtHBroadcomSend(kReadRawRssi, p, sizeof p);
}

void BtH_Broadcom_Set_TX_Power(const uint8_t *address, uint32_t power)
{
    uint8_t p[3];
    if (!AZURN_CHECK(acl_handle(address, p), "0"))
        return;
    // Only the low byte of the power is sent: 0x104 would go out as 0x04.
    p[2] = static_cast<uint8_t>(power);
    BtHBroadcomSend(kSetTxPower, p, sizeof p);
}

void BtH_Broadcom_IOP_Test_TX(uint8_t a, uint16_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f,
                              uint8_t g, uint8_t h, uint16_t i)
{
    // The zeros hold the places of the two 16-bit fields, which are written afterwards at offsets
    // 1 and 9.
    uint8_t p[11] = {a, 0, 0, c, d, e, f, g, h, 0, 0};
    BtH_Put16(p + 1, b);
    BtH_Put16(p + 9, i);
    BtHBroadcomSend(kIopTestTx, p, sizeof p);
}

void BtH_Broadcom_IOP_Test_RX(uint8_t a, uint16_t b, uint8_t c, const uint8_t *address, uint8_t e,
                              uint32_t f, uint8_t g, uint8_t h, uint8_t i, uint8_t j, uint16_t k)
{
    // The 21 bytes are a, b (2), c, the address (6), e, f (4), g, h, i, j and k (2). The address
    // is copied unchecked, so it must point to six bytes.
    uint8_t p[21] = {a, 0, 0, c};
    BtH_Put16(p + 1, b);
    memcpy(p + 4, address, 6);
    p[10] = e;
    BtHBroadcomPut32(p + 11, f);
    p[15] = g;
    p[16] = h;
    p[17] = i;
    p[18] = j;
    BtH_Put16(p + 19, k);
    // Every field goes out, the last one included.
    send_checked(kIopTestRx, p, sizeof p, "0");
}

void BtH_Broadcom_TX_Test(const uint8_t *address, uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                          uint8_t e, uint16_t f, uint8_t g)
{
    uint8_t p[14];
    // The address itself goes out here, so no link is looked up and none is needed. 6 + 5 + 2 + 1
    // bytes fill the 14 exactly.
    memcpy(p, address, 6);
    const uint8_t bytes[5] = {a, b, c, d, e};
    memcpy(p + 6, bytes, sizeof bytes);
    BtH_Put16(p + 11, f);
    p[13] = g;
    BtHBroadcomSend(kTxTest, p, sizeof p);
}

void BtH_Broadcom_RX_Test(const uint8_t *address, uint16_t a, uint8_t b, uint8_t c, uint8_t d,
                          uint8_t e, uint16_t f)
{
    uint8_t p[14];
    memcpy(p, address, 6);
    // Here the 16-bit field comes right after the address, ahead of the single bytes: 6 + 2 + 4 +
    // 2 = 14. The layout therefore differs from the TX test despite the equal size.
    BtH_Put16(p + 6, a);
    const uint8_t bytes[4] = {b, c, d, e};
    memcpy(p + 8, bytes, sizeof bytes);
    BtH_Put16(p + 12, f);
    BtHBroadcomSend(kRxTest, p, sizeof p);
}

// The sub-command decides which arguments are used and how many bytes go out: 2, 3, 5 or 9. A
// result of 0 means either an unknown sub-command, with nothing sent, or a failed buffer
// allocation.
uint32_t BtH_Broadcom_Peek_Poke(uint8_t sub, uint8_t byte, uint32_t word1, uint32_t word2)
{
    uint8_t p[9] = {sub};
    uint32_t length;
    switch (sub) {
    case 1:
        p[1] = byte;
        length = 2;
        break;
    case 2:
        p[1] = byte;
        // The data byte comes from word2, and word1 is ignored: byte 0x10 with word2 0x1FF sends
        // 02 10 FF.
        p[2] = static_cast<uint8_t>(word2);
        length = 3;
        break;
    case 4:
        BtHBroadcomPut32(p + 1, word1);
        length = 5;
        break;
    case 5:
        BtHBroadcomPut32(p + 1, word1);
        BtHBroadcomPut32(p + 5, word2);
        length = 9;
        break;
    default:
        return 0;
    }
    return BtHBroadcomSend(kPeekPoke, p, length);
}

void BtH_Broadcom_Set_Sleep_Mode_Param(uint8_t sleepmode, uint8_t idlethresholdhost,
                                       uint8_t idlethresholdhc, uint8_t gpio0activemode,
                                       uint8_t gpio3activemode, uint8_t allowhostsleepduringsco,
                                       uint8_t combinesleepmodeandlpm,
                                       uint8_t enabletristatecontrolofuarttxline,
                                       uint8_t activeconnectionhandlingonsuspend,
                                       uint8_t resumetimeout)
{
    const uint8_t p[10] = {sleepmode,
                           idlethresholdhost,
                           idlethresholdhc,
                           gpio0activemode,
                           gpio3activemode,
                           allowhostsleepduringsco,
                           combinesleepmodeandlpm,
                           enabletristatecontrolofuarttxline,
                           activeconnectionhandlingonsuspend,
                           resumetimeout};
    BtHBroadcomSend(kSetSleepModeParam, p, sizeof p);
}

void BtH_Broadcom_Read_Sleep_Mode_Param(void)
{
    // This one passes no buffer at all, whereas the other parameterless reads queue an empty one.
    BtH_Tx_Cmd(&BtHHost, kReadSleepModeParam, nullptr);
}

void BtH_Broadcom_SleepModeCommand(uint8_t mode)
{
    BtHBroadcomSend(kSleepModeCommand, &mode, 1);
}

void BtH_Broadcom_Handle_Enable_H4IBSS(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                       uint8_t f, uint8_t g)
{
    const uint8_t p[7] = {a, b, c, d, e, f, g};
    BtHBroadcomSend(kEnableH4Ibss, p, sizeof p);
}

void BtH_Broadcom_FM_RDS_Write(uint8_t reg, uint8_t length, const uint8_t *data)
{
    uint8_t p[2 + 255] = {reg, kFmRdsWrite};
    // Data may be null when length is 0. Only the used part of the array is sent: a length of 4
    // gives a command of 6 bytes.
    if (length > 0)
        memcpy(p + 2, data, length);
    BtHBroadcomSend(kFmRds, p, 2u + length);
}

void BtH_Broadcom_FM_RDS_Read(uint8_t reg, uint8_t count)
{
    const uint8_t p[3] = {reg, kFmRdsRead, count};
    BtHBroadcomSend(kFmRds, p, sizeof p);
}

void BtH_Broadcom_Read_Collaboration_Mode(void)
{
    BtHBroadcomSend(kReadCollaborationMode, nullptr, 0);
}

void BtH_Broadcom_Write_Collaboration_Mode(uint8_t mode, uint32_t priorities, uint8_t channel,
                                           uint8_t bypassed)
{
    // The 32-bit priorities sit unaligned at offsets 1 to 4, which is why they are written
    // bytewise and not through a struct.
    uint8_t p[7] = {mode};
    BtHBroadcomPut32(p + 1, priorities);
    p[5] = channel;
    p[6] = bypassed;
    BtHBroadcomSend(kWriteCollaborationMode, p, sizeof p);
}

void BtH_Broadcom_Set_Supported_Features(const uint8_t *features)
{
    // Exactly eight bytes are read from the pointer, whatever the caller's array holds.
    BtHBroadcomSend(kSetSupportedFeatures, features, 8);
}

void BtH_Broadcom_Write_High_Priority_Connection(const uint8_t *address, uint8_t enable)
{
    uint8_t p[3];
    // A device without an ACL link is passed over quietly here; the RSSI and TX power senders
    // raise a failed check in the same situation.
    if (!acl_handle(address, p))
        return;
    p[2] = enable;
    BtHBroadcomSend(kWriteHighPriorityConnection, p, sizeof p);
}

void BtH_Broadcom_WriteSCOPCMIntParam(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e)
{
    const uint8_t p[5] = {a, b, c, d, e};
    BtHBroadcomSend(kWriteScoPcmIntParam, p, sizeof p);
}

void BtH_Broadcom_ReadSCOPCMIntParam(void)
{
    BtHBroadcomSend(kReadScoPcmIntParam, nullptr, 0);
}

void BtH_Broadcom_WritePCMDataFormatParam(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e)
{
    const uint8_t p[5] = {a, b, c, d, e};
    BtHBroadcomSend(kWritePcmDataFormatParam, p, sizeof p);
}

void BtH_Broadcom_ReadPCMDataFormatParam(void)
{
    BtHBroadcomSend(kReadPcmDataFormatParam, nullptr, 0);
}

void BtH_Broadcom_WriteI2SPCMInterfaceParam(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t p[4] = {a, b, c, d};
    BtHBroadcomSend(kWriteI2SPcmInterfaceParam, p, sizeof p);
}

void BtH_Broadcom_WriteSCOTimeSlot(uint8_t slot)
{
    BtHBroadcomSend(kWriteScoTimeSlot, &slot, 1);
}

void BtH_Broadcom_ReadSCOTimeSlot(void)
{
    BtHBroadcomSend(kReadScoTimeSlot, nullptr, 0);
}

void BtH_Broadcom_EnableWBS(uint8_t enable, uint16_t codec)
{
    uint8_t p[3] = {enable};
    BtH_Put16(p + 1, codec);
    BtHBroadcomSend(kEnableWbs, p, sizeof p);
}

void BtH_Broadcom_EnableWBSModified(uint8_t a, uint16_t b, uint16_t c)
{
    uint8_t p[5] = {a};
    BtH_Put16(p + 1, b);
    BtH_Put16(p + 3, c);
    BtHBroadcomSend(kEnableWbsModified, p, sizeof p);
}

void BtH_Broadcom_LE_SetMaxTxRxPair(uint8_t count, uint32_t value)
{
    // The log shows the same 16 bits that are sent: a value of 0x12345 appears as 2345 and goes
    // out as 45 23.
    OZL_LOG_COLOR(BT_HCI, SUP_LOG_INFO, BTH_LOG_COLOR, "%s %d (0x%2X)", __func__, count,
                  static_cast<unsigned>(value & 0xFFFF));
    // All 42 bytes are sent. Those not listed here or set below stay zero, among them offsets 8 to
    // 31, 35 and 41.
    uint8_t p[42] = {0x1B, 0x04, 0x00, 0x00, 0x55, 0x55, 0x55, 0x00};
    BtH_Put16(p + 32, static_cast<uint16_t>(value));
    p[34] = 0x0A;
    const uint8_t tail[4] = {0x03, 0x00, 0x65, 0x07};
    memcpy(p + 36, tail, sizeof tail);
    p[40] = count;
    BtHBroadcomSend(kLeSetMaxTxRxPair, p, sizeof p);
}

// Queues four commands in the same order for either band, so every setting of one band is
// overwritten when switching to the other. The senders return nothing, so a command that could not
// be allocated does not stop those after it.
void BtH_Broadcom_ConfigurePCM(uint32_t wideband)
{
    if (wideband != 0) {
        BtH_Broadcom_WriteI2SPCMInterfaceParam(0, 1, 1, 2);
        BtH_Broadcom_WriteSCOPCMIntParam(0, 2, 0, 1, 1);
        BtH_Broadcom_WritePCMDataFormatParam(0, 0, 0, 0, 0);
        BtH_Broadcom_EnableWBS(1, 3);
        return;
    }
    BtH_Broadcom_WriteI2SPCMInterfaceParam(0, 1, 0, 1);
    BtH_Broadcom_WriteSCOPCMIntParam(0, 1, 0, 1, 1);
    BtH_Broadcom_WritePCMDataFormatParam(0, 0, 0, 3, 0);
    // Narrow band switches the feature off explicitly; otherwise an earlier wide-band setting
    // would stay in force. The codec argument is 3 in both branches.
    BtH_Broadcom_EnableWBS(0, 3);
}

// Hands back the callback it replaces, so that a temporary user can put it back afterwards.
// Passing null removes the current one.
BtH_Broadcom_FMRDSCb BtH_Broadcom_Set_FM_RDS_Cmd_Complete_Cb(BtH_Broadcom_FMRDSCb callback)
{
    const BtH_Broadcom_FMRDSCb previous = BtHBroadcomFMRDSCmdCompleteCb;
    BtHBroadcomFMRDSCmdCompleteCb = callback;
    return previous;
}
}
