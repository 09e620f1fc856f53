// Stands in for the parts of L2CAP built later (enhanced retransmission, LE credit-based
// channels, AMP switch, dumps and the signalling trace): each call is recorded. The __wrap_
// channel calls stand in for BR/EDR channels in the binaries linked with those wraps (the
// GATT tests, see btstack/CMakeLists.txt).
#include "bt_att_layers.h"
#include "bt_l2cap_layers.h"
#include "bt_l2cap_modes.h"
#include "btk_buf.h"
#include "fake_layers.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace
{

using azurn_testing::record_call;

// The answers are atomic so that a test can change them while another thread is asking. Both MTUs
// start at 672, the L2CAP default.
std::atomic<uint16_t> out_mtu{672}, in_mtu{672};
std::atomic<uint32_t> write_result;
std::atomic<uint8_t> connect_answer{0xFF};
// The slot pointers passed to the last BtL_SP_ReadBuf of each channel; the slots themselves stay
// the caller's.
BLM_BUF **read_slots[BTL_MAX_CO_CH];
// Unless a test says otherwise, the remote window has room and the other conditions and results
// are 0.
std::atomic<uint32_t> pbit, window{1}, retransmit_one, retransmit_all, send_pending;

// Whether the channel's mode record mutex is held, as seen from another thread.
const char *record_held(uint8_t channel)
{
    const BTL_COCH &ch = BtLCOCh[channel];
    // The enhanced-retransmission record is looked at first, the LE credit record only without it;
    // a channel with neither reports "none".
    sup_mutex *m = ch.ERTR != nullptr ? &ch.ERTR->mutex : ch.leCredit != nullptr ? &ch.leCredit->mutex : nullptr;
    if (m == nullptr)
        return "none";
    int result = 0;
    // The try runs on a thread of its own because the caller may be the holder, and a recursive
    // mutex would let its holder in again and look free. A successful try is undone at once, so
    // the probe leaves the mutex as it was. The join has to come before result is read.
    std::thread([&] {
        result = sup_mutex_trylock(m);
        if (result == 0)
            sup_mutex_unlock(m);
    }).join();
    return result == 0 ? "free" : "held";
}

// "<name> <channel> [<a> [<b>]] held|free"
void record_mode(const char *name, uint8_t channel, int a = -1, int b = -1)
{
    char args[24] = "";
    // A negative value means the argument is absent, and b is printed only along with a. Channel 3
    // with a = 5 and a free mutex gives "<name> 3 5 free". Two ten-digit values with their spaces
    // take 22 characters, which args can hold.
    if (a >= 0)
        snprintf(args, sizeof args, b >= 0 ? " %d %d" : " %d", a, b);
    char text[96];
    snprintf(text, sizeof text, "%s %u%s %s", name, channel, args, record_held(channel));
    azurn_testing::record_layer_call(text);
}

} // namespace

namespace azurn_testing
{

void set_channel_answers(const ChannelAnswers &a)
{
    // The answers are stored one by one, so a thread asking during this call may get old and new
    // ones mixed.
    out_mtu = a.outMtu;
    in_mtu = a.inMtu;
    write_result = a.writeResult;
    connect_answer = a.connect;
}

BLM_BUF **channel_read_slot(uint8_t channel)
{
    // Null for a channel out of range and for one that has had no BtL_SP_ReadBuf yet.
    return channel < BTL_MAX_CO_CH ? read_slots[channel] : nullptr;
}

void set_ertr_answers(const ErtrAnswers &a)
{
    pbit = a.pbitOutstanding;
    window = a.windowNotFull;
    retransmit_one = a.retransmitIframe;
    retransmit_all = a.retransmitIframes;
    send_pending = a.sendPendingIframes;
}

} // namespace azurn_testing

extern "C" {

void ManglerInit(void) {}

void BtL_ShowStructs(void)
{
    record_call("BtL_ShowStructs");
}

uint32_t BtL_AmpSwitch_InitSlot(uint8_t)
{
    return 0;
}

uint32_t BtL_AmpSwitch_Ind_DataTraffic(uint8_t, uint32_t, uint32_t)
{
    return 0;
}

void BtL_Process_CO_ERTR_Fragment(uint32_t ok, BLM_BUF *, uint8_t channel, uint32_t last, BTL_CONN *)
{
    // Both flags follow the channel: ok 1 and last 0 on channel 2 under the mutex give
    // "BtL_Process_CO_ERTR_Fragment 2 1 0 held".
    record_mode("BtL_Process_CO_ERTR_Fragment", channel, static_cast<int>(ok), static_cast<int>(last));
}

void BtL_Process_CO_LECBFC_Fragment(uint32_t ok, BLM_BUF *, uint8_t channel, uint32_t last, BTL_CONN *)
{
    record_mode("BtL_Process_CO_LECBFC_Fragment", channel, static_cast<int>(ok), static_cast<int>(last));
}

void BtL_LECBFC_SendPendingLEIframes(uint8_t channel, uint16_t *, BtL_SenderStop *)
{
    record_mode("BtL_LECBFC_SendPendingLEIframes", channel);
}

void BtL_SP_Disconnect_LECBFC(uint8_t channel)
{
    record_mode("BtL_SP_Disconnect_LECBFC", channel);
}

uint32_t BtL_ERTR_Cond_PbitOutstanding(uint8_t)
{
    return pbit;
}

uint32_t BtL_ERTR_Cond_RemWindowNotFull(uint8_t)
{
    return window;
}

uint32_t BTL_ERTR_RetransmitIframe(uint8_t channel, uint8_t txSeq, uint16_t *)
{
    record_mode("BTL_ERTR_RetransmitIframe", channel, txSeq);
    return retransmit_one;
}

uint32_t BtL_ERTR_RetransmitIframes(uint8_t channel, uint16_t *)
{
    record_mode("BtL_ERTR_RetransmitIframes", channel);
    // The channel must already have its record from BtL_ERTR_AllocStruct, as the pointer is used
    // unchecked. Resetting RetransmitFrom leaves no sequence number waiting for retransmission,
    // whatever result the test chose.
    BtLCOCh[channel].ERTR->RetransmitFrom = BTL_ERTR_NO_SEQ;
    return retransmit_all;
}

uint32_t BtL_ERTR_SendPendingIframes(uint8_t channel, uint16_t *)
{
    record_mode("BtL_ERTR_SendPendingIframes", channel);
    return send_pending;
}

void BtL_ERTR_SendRRIfNoIFrameSent(uint8_t channel)
{
    record_mode("BtL_ERTR_SendRRIfNoIFrameSent", channel);
}

uint16_t __wrap_BtL_SP_GetOutMTU(uint8_t)
{
    return out_mtu;
}

uint16_t __wrap_BtL_SP_GetInMTU(uint8_t)
{
    return in_mtu;
}

void __wrap_BtL_Set_Blob(uint8_t channel, uint32_t blob)
{
    record_call("BtL_Set_Blob %u %u", channel, blob);
}

void __wrap_BtL_SP_ReadBuf(uint8_t channel, BLM_BUF **slot)
{
    record_call("BtL_SP_ReadBuf %u", channel);
    // The call is recorded for any channel, but a slot is kept only where the table has a place
    // for it.
    if (channel < BTL_MAX_CO_CH)
        read_slots[channel] = slot;
}

uint32_t __wrap_BtL_SP_WriteBuf(uint8_t channel, BLM_BUF *buf)
{
    // Recorded before the result is decided, so refused writes show up too, and before the free,
    // since the bytes are read from the buffer.
    azurn_testing::record_delivery("BtL_SP_WriteBuf", channel, buf);
    // Read once, so that the free and the returned result agree even if a test changes the answer
    // meanwhile. On 0 the buffer is taken and freed here; on any other result it remains the
    // caller's.
    const uint32_t result = write_result;
    if (result == 0)
        BtK_Buf_FreeEx(buf);
    return result;
}

uint8_t __wrap_BtL_SP_Connect(const uint8_t *address, uint16_t psm, const BtL_ULsettings *, const void *, const void *)
{
    // Only the first address byte is recorded, 00 for a null address: 0x11 and PSM 0x1F give
    // "BtL_SP_Connect 11 0x001f".
    record_call("BtL_SP_Connect %02x 0x%04x", address != nullptr ? address[0] : 0, psm);
    return connect_answer;
}

void __wrap_BtL_SP_DisconnectByPSM(const uint8_t *address, uint16_t psm)
{
    record_call("BtL_SP_DisconnectByPSM %02x 0x%04x", address != nullptr ? address[0] : 0, psm);
}
}

extern "C" {

void BtL_Log_Signaling(uint32_t, uint16_t, uint8_t, uint8_t, uint16_t) {}

void BtL_AmpSwitch_Ind_StartingConnectionChannel(uint8_t, uint32_t, uint32_t) {}

void BtL_AmpSwitch_Ind_ClosingConnectionChannel(uint8_t) {}

uint32_t BtL_AmpSwitch_AddDataTrafficRequirements(uint8_t channel, uint32_t direction, uint32_t requirements)
{
    record_call("BtL_AmpSwitch_AddDataTrafficRequirements %u %u %u", channel, direction, requirements);
    return 0;
}

uint32_t BtL_AmpSwitch_ClearDataTrafficRequirements(uint8_t channel, uint32_t direction)
{
    record_call("BtL_AmpSwitch_ClearDataTrafficRequirements %u %u", channel, direction);
    return 0;
}

// The one enhanced-retransmission record, taken while free.
uint32_t BtL_ERTR_AllocStruct(uint8_t channel)
{
    // With a single record, a second request gets 0 until a release or free, even from the channel
    // that holds it.
    if (BtLERTR.InUse != 0)
        return 0;
    BtLERTR.InUse = 1;
    BtLCOCh[channel].ERTR = &BtLERTR;
    return 1;
}

void BtL_ERTR_ReleaseStruct(uint8_t channel)
{
    // Same effect as BtL_ERTR_FreeStruct; the recorded name tells a test which one was called. The
    // channel should be the record's holder, because InUse is cleared without comparing.
    record_call("BtL_ERTR_ReleaseStruct %u", channel);
    BtLERTR.InUse = 0;
    BtLCOCh[channel].ERTR = nullptr;
}

void BtL_ERTR_FreeStruct(uint8_t channel)
{
    record_call("BtL_ERTR_FreeStruct %u", channel);
    BtLERTR.InUse = 0;
    BtLCOCh[channel].ERTR = nullptr;
}

void BtL_ERTR_TreatChannelOpened(uint8_t channel)
{
    record_call("BtL_ERTR_TreatChannelOpened %u", channel);
}

void BtL_ERTR_DoAck(uint8_t channel)
{
    record_call("BtL_ERTR_DoAck %u", channel);
}

void BTL_ERTR_FillStockWithWaitingStack(uint8_t channel)
{
    record_mode("BTL_ERTR_FillStockWithWaitingStack", channel);
}

uint32_t BtL_LECBFC_AllocStruct(uint8_t channel)
{
    // Gives out the first free record: with only the first in use, the channel gets the second.
    // Just InUse is set, so the other fields keep what an earlier user left. When none is free the
    // channel's pointer stays unchanged.
    for (BTL_LECBFC &r : BtLLECBFC)
        if (r.InUse == 0) {
            r.InUse = 1;
            BtLCOCh[channel].leCredit = &r;
            return 1;
        }
    return 0;
}

void BtL_LECBFC_FreeStruct(uint8_t channel)
{
    record_call("BtL_LECBFC_FreeStruct %u", channel);
    // A channel without a record may be freed too. InUse has to be cleared before the pointer is
    // dropped, or the record could not be given out again.
    if (BtLCOCh[channel].leCredit != nullptr)
        BtLCOCh[channel].leCredit->InUse = 0;
    BtLCOCh[channel].leCredit = nullptr;
}

void BtL_LECBFC_TreatChannelOpened(uint8_t channel)
{
    record_call("BtL_LECBFC_TreatChannelOpened %u", channel);
}

void BTL_LECBFC_FillStockWithWaitingStack(uint8_t channel)
{
    record_mode("BTL_LECBFC_FillStockWithWaitingStack", channel);
}
}
