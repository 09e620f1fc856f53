// Link settings sent to the controller and the values read back from it.
#include "bt_hci_link_settings.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_cmd.h"
#include "bt_hci_cmd_results.h"
#include "bt_hci_core.h"
#include "bt_hci_opcodes.h"
#include "btk_buf.h"

#include <string.h>

namespace
{

// Returns the place behind the value, so that calls can be nested: the innermost one writes first.
uint8_t *settings_put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return p + 2;
}

uint8_t *put32(uint8_t *p, uint32_t v)
{
    // Low half first: 0x12345678 becomes 78 56 34 12.
    return settings_put16(settings_put16(p, static_cast<uint16_t>(v)),
                          static_cast<uint16_t>(v >> 16));
}

// Milliseconds in slots of 0.625 ms.
uint16_t slots(uint32_t milliseconds)
{
    // 20000 ms give 32000 slots. The result is cut to 16 bits, so callers must stay at or below
    // 40959 ms, which gives 65534.
    return static_cast<uint16_t>(milliseconds * 1000u / 625u);
}

BLM_BUF *handle_command(uint16_t handle, uint32_t extra)
{
    BLM_BUF *buf = BtK_Buf_AllocEx(2 + extra, BTH_CMD_HEADER);
    if (buf != nullptr) {
        settings_put16(buf->b_datap, handle);
        // The extra bytes are counted in the length but not filled: the caller writes them from
        // offset 2 on before sending.
        buf->b_datalen = 2 + extra;
    }
    return buf;
}

// The established ACL link's handle with the callback stored, under BtH_Lock; false without
// link or buffer (*buf null then).
template <typename Cb>
bool prepare(const uint8_t *address, Cb BtHConnRec::*slot, Cb cb, uint32_t extra, BLM_BUF **buf,
             uint16_t *handle)
{
    *buf = nullptr;
    // The look-up, the handle and the callback belong to one record, so a single hold of the lock
    // covers all three.
    BtH_Lock();
    BtHConnRec *c = address != nullptr ? BtH_Find_Link(address, BTH_LINK_ACL) : nullptr;
    if (c != nullptr) {
        *handle = c->ConnHnd;
        *buf = handle_command(c->ConnHnd, extra);
        // The callback is replaced only when a command will go out to bring its answer.
        if (*buf != nullptr)
            c->*slot = cb;
    }
    BtH_Unlock();
    // True means that the link was found, even when no buffer was left; callers test the buffer
    // separately to tell the two cases apart.
    return c != nullptr;
}

} // namespace

extern "C" {

void BtH_LP_QoSReq(uint16_t handle, uint8_t serviceType, uint32_t tokenRate, uint32_t peakBandwidth,
                   uint32_t latency, uint32_t delayVariation)
{
    // 20 bytes: handle 2, flags 1, service type 1 and four values of 4 bytes.
    uint8_t p[20];
    uint8_t *w = settings_put16(p, handle);
    *w++ = 0;
    *w++ = serviceType;
    // Reads from the inside out: token rate, peak bandwidth, latency and delay variation follow
    // each other in the command.
    put32(put32(put32(put32(w, tokenRate), peakBandwidth), latency), delayVariation);
    BtH_Tx_CmdParams(BTH_OC_QOS_SETUP, p, sizeof p);
}

void BtH_LP_FlowSpecificationReq(uint16_t handle, uint8_t flowDirection, uint8_t serviceType,
                                 uint32_t tokenRate, uint32_t tokenBucketSize,
                                 uint32_t peakBandwidth, uint32_t accessLatency)
{
    // 21 bytes: handle 2, three single bytes, then four values of 4 bytes, written from the
    // innermost call outwards.
    uint8_t p[21];
    uint8_t *w = settings_put16(p, handle);
    *w++ = 0;
    *w++ = flowDirection;
    *w++ = serviceType;
    put32(put32(put32(put32(w, tokenRate), tokenBucketSize), peakBandwidth), accessLatency);
    BtH_Tx_CmdParams(BTH_OC_FLOW_SPECIFICATION, p, sizeof p);
}

void BtH_Write_AFH_Mode(uint8_t mode)
{
    BtH_Tx_CmdParams(BTH_OC_WRITE_AFH_CHANNEL_ASSESSMENT_MODE, &mode, 1);
}

void BtH_SetAFHHostChannelClassification(const uint8_t *channelMap)
{
    if (!AZURN_CHECK(channelMap != nullptr, "channelMap != NULL"))
        return;
    uint8_t p[10];
    memcpy(p, channelMap, sizeof p);
    // The map has 79 channels, 9 full bytes and 7 bits, so the top bit of the last byte is
    // reserved and cleared: FF is sent as 7F. The change is made in the copy, not in the caller's
    // map.
    p[9] &= 0x7F;
    BtH_Tx_CmdParams(BTH_OC_SET_AFH_HOST_CHANNEL_CLASSIFICATION, p, sizeof p);
}

void BtH_ReadAFHChannelMap(BtH_AfhMapCb cb, const uint8_t *address)
{
    BLM_BUF *buf;
    uint16_t handle = 0;
    // No link ends the call without telling cb; a link without a free buffer is reported to cb as
    // a failure.
    if (!prepare(address, &BtHConnRec::afhMapCb, cb, 0, &buf, &handle))
        return;
    if (buf != nullptr)
        BtH_Tx_CmdBREDR(BTH_OC_READ_AFH_CHANNEL_MAP, buf);
    else if (cb != nullptr)
        cb(0, address, 0, nullptr);
}

void BtH_Set_LinkTO(uint16_t handle, uint32_t milliseconds)
{
    uint8_t p[4];
    settings_put16(settings_put16(p, handle), slots(milliseconds));
    BtH_Tx_CmdParams(BTH_OC_WRITE_LINK_SUPERVISION_TIMEOUT, p, sizeof p);
}

void BtH_Set_FlushTO(uint16_t handle, uint32_t milliseconds)
{
    // 0xFFFF is the callers' value for no automatic flush, which the controller knows as 0. Other
    // values are converted: 100 ms give 160 slots.
    const uint16_t value = milliseconds == 0xFFFF ? 0 : milliseconds == 1 ? 1 : slots(milliseconds);
    uint8_t p[4];
    settings_put16(settings_put16(p, handle), value);
    BtH_Tx_CmdParams(BTH_OC_WRITE_AUTOMATIC_FLUSH_TIMEOUT, p, sizeof p);
}

void BtH_Change_ACL_PacketType(const uint8_t *address, uint16_t packetTypes)
{
    if (address == nullptr)
        return;
    BtH_Lock();
    const BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    // Copied under the lock; the record is not read again after the release.
    const uint16_t handle = c != nullptr ? c->ConnHnd : 0;
    BtH_Unlock();
    if (c == nullptr)
        return;
    uint8_t p[4];
    settings_put16(settings_put16(p, handle), packetTypes);
    BtH_Tx_CmdParams(BTH_OC_CHANGE_CONNECTION_PACKET_TYPE, p, sizeof p);
}

void BtH_Read_RemoteSupportedFeatures(uint16_t index)
{
    if (!AZURN_CHECK(index < BTH_MAX_CONN, "index < BTH_MAX_CONN"))
        return;
    if (BLM_BUF *buf = handle_command(BtH_GetConnHandle(index), 0))
        BtH_Tx_CmdBREDR(BTH_OC_READ_REMOTE_SUPPORTED_FEATURES, buf);
}

void BtH_Read_RemoteExtendedFeatures(uint16_t index, uint8_t page)
{
    // Page 0 is the plain feature set, which has its own command without a page byte.
    if (page == 0) {
        BtH_Read_RemoteSupportedFeatures(index);
        return;
    }
    if (!AZURN_CHECK(index < BTH_MAX_CONN, "index < BTH_MAX_CONN"))
        return;
    // One extra byte is reserved behind the handle for the page number.
    if (BLM_BUF *buf = handle_command(BtH_GetConnHandle(index), 1)) {
        buf->b_datap[2] = page;
        BtH_Tx_CmdBREDR(BTH_OC_READ_REMOTE_EXTENDED_FEATURES, buf);
    }
}

uint32_t BtH_Read_Clock_Offset(BtH_ClockOffsetCb cb, const uint8_t *address)
{
    BLM_BUF *buf;
    uint16_t handle = 0;
    // The result can be ignored, as the buffer is null both without a link and without memory. The
    // return value 0 then tells the caller, and the callback is not called.
    prepare(address, &BtHConnRec::clockOffsetCb,
            cb != nullptr ? cb : BtH_Read_Clock_OffsetDefault_Cb, 0, &buf, &handle);
    if (buf == nullptr)
        return 0;
    BtH_Tx_CmdBREDR(BTH_OC_READ_CLOCK_OFFSET, buf);
    return 1;
}

void BtH_Read_Clock_OffsetDefault_Cb(uint32_t success, uint16_t handle, uint16_t offset)
{
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Read_Clock_OffsetDefault_Cb");
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "0x%04x 0x%04x 0x%04x ", static_cast<unsigned>(success), handle,
            offset);
}

uint32_t BtH_Read_Clock(BtH_ReadClockCb cb, const uint8_t *address)
{
    if (cb == nullptr)
        cb = BtH_Read_ClockDefault_Cb;
    BLM_BUF *buf = nullptr;
    uint16_t handle = 0;
    uint8_t which = 0;
    // With a link to the address the piconet clock is read (1). A null address or one without a
    // link falls back to the local clock (0).
    if (address != nullptr && prepare(address, &BtHConnRec::readClockCb, cb, 1, &buf, &handle)) {
        which = 1;
    } else {
        // The local clock belongs to no link, so the handle is sent as 0 and the callback goes
        // into a global instead of a record.
        buf = handle_command(0, 1);
        if (buf != nullptr) {
            BtH_Lock();
            BtHLocalReadClockCb = cb;
            BtH_Unlock();
        }
    }
    if (buf == nullptr) {
        // The failure is told through cb alone: the return value names the clock chosen, not
        // whether the command was sent.
        cb(0, handle, 0, 0);
        return which;
    }
    buf->b_datap[2] = which;
    BtH_Tx_CmdBREDR(BTH_OC_READ_CLOCK, buf);
    return which;
}

void BtH_Read_ClockDefault_Cb(uint32_t success, uint16_t handle, uint32_t clock, uint16_t accuracy)
{
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Read_Clock_Default_Cb");
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "0x%04x 0x%04x 0x%04x 0x%04x ", static_cast<unsigned>(success),
            handle, static_cast<unsigned>(clock), accuracy);
}

uint32_t BtH_Read_RSSI(BtH_RssiCb cb, const uint8_t *address)
{
    BLM_BUF *buf;
    uint16_t handle = 0;
    // No default is put in for a null cb, which is stored as it is. A missing link and a missing
    // buffer both end in 0 without a call of cb.
    prepare(address, &BtHConnRec::rssiCb, cb, 0, &buf, &handle);
    if (buf == nullptr)
        return 0;
    BtH_Tx_CmdBREDR(BTH_OC_READ_RSSI, buf);
    return 1;
}

void BtH_Get_LinkQuality(BtH_LinkQualityCb cb, const uint8_t *address)
{
    BLM_BUF *buf;
    uint16_t handle = 0;
    // As for the channel map, a missing link is silent, and only a missing buffer is reported to
    // cb.
    if (!prepare(address, &BtHConnRec::linkQualityCb, cb, 0, &buf, &handle))
        return;
    if (buf != nullptr)
        BtH_Tx_CmdBREDR(BTH_OC_GET_LINK_QUALITY, buf);
    else if (cb != nullptr)
        cb(0, address, 0);
}
}
