// The AT engine's channel, its start and its settings; the state every part of the engine
// shares.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "ozl/sup_string.h"
#include "ozl/sup_timer.h"
#include "uart_bt_at_data.h"

#include <string.h>

namespace
{

// Start value of ATBTApplParam, distinct from a result of zero.
constexpr uint32_t kNoResult = 0xFFFFFFFFu;

// With one channel only 0 passes, so an ATBT_INVALID from a failed look-up is refused as well.
bool check_channel(uint16_t channel)
{
    return AZURN_CHECK(channel < ATBT_CHANNELS, "channel < 1");
}

// Gives the buffer the free marker as owner, which matches no valid slot, and marks every entry
// unused. No handler is told about dropped commands; callers that want that must do it first.
void empty_send_buffer()
{
    ATSendBuf.owner = ATBT_FreeSlotMarker();
    ATSendBuf.oldest = 0;
    for (ATBT_SEND_ENTRY &e : ATSendBuf.entries)
        e = ATBT_SEND_ENTRY{ATBT_NO_COMMAND, 0, 0, 0, 0};
}

} // namespace

extern "C" {

// Number of fake slots. It widens both limits in ATBT_IsSlotValid and shifts the free marker along
// with them.
uint32_t ATBTFakeAtSlot;
ATBT_RECEIVED_BUFF ATBTReceivedBuffTab[ATBT_CHANNELS];
char ATBTBuffTab[ATBT_TEXT_SIZE];
ATBT_COMMAND_SENT ATBTCommandSent[ATBT_CHANNELS];
char ATBTCommandBuf[ATBT_TEXT_SIZE];
ATBT_SEND_BUF ATSendBuf;
ATBT_SPE_REASSEMBLY_BUF ATSpeReassemblyBuf = {ATBT_NO_COMMAND, nullptr, 0};

uint32_t ATBTDecodeState;
uint8_t NbTimeoutOnSendCommand;
uint32_t ATBTApplParam = kNoResult;
uint8_t ATBTApplParam2;
uint32_t ATBTApplDialfailure;
uint32_t ATBTChupBypassAns = 0xFFFF;
uint32_t ATBTCharSetCurrent = 1;
uint32_t ATBTCharsetPending;
uint32_t ATBTStSupport;
uint8_t ATBTcpbrNameIsComplete = 1;

char ATBTPrefixDial[5] = "+";
uint8_t ATBTSecretCallPattern;
ATBT_UNSOLLICITED_CB ATBT_unsollicited_CB;
char ATBT_SIMPinCode[9];

// Both halves must be in range. Without fake slots sIdx is 0 to 1 and dIdx 0 to 7, so 0x0701 is
// valid and 0x0802 is not.
uint32_t ATBT_IsSlotValid(uint16_t slot)
{
    return ATBT_SLOT_SIDX(slot) < 2u + ATBTFakeAtSlot &&
           ATBT_SLOT_DIDX(slot) < 2u * 4u + ATBTFakeAtSlot;
}

// Builds the first index pair beyond the valid range: 0x0802 without fake slots, 0x0903 with one.
// ATBT_IsSlotValid rejects it, which is how a free channel is recognised.
uint16_t ATBT_FreeSlotMarker(void)
{
    return static_cast<uint16_t>(((ATBTFakeAtSlot + 2u) & 0xFFu) | ((ATBTFakeAtSlot + 8u) & 0xFFu)
                                                                       << 8);
}

void ATBT_init(void)
{
    sup_strlcpy(ATBTPrefixDial, "+", sizeof ATBTPrefixDial);
    ATBTSecretCallPattern = 0;
    ATSpeReassemblyBuf = ATBT_SPE_REASSEMBLY_BUF{ATBT_NO_COMMAND, nullptr, 0};
    ATBT_unsollicited_CB = nullptr;
    // Must come before the two calls below, as both store a marker computed from this count.
    ATBTFakeAtSlot = 0;
    empty_send_buffer();
    ATBT_InitChannel(0);
}

// Unlike ATBT_init, keeps the settings: dial prefix, secret call flag, unsolicited callback and
// fake slot count.
void ATBT_reset(void)
{
    empty_send_buffer();
    ATBT_InitChannel(0);
}

void ATBT_InitChannel(uint16_t channel)
{
    if (!check_channel(channel))
        return;
    // Cancelled first, so a timer of the old command cannot expire on the fresh state.
    ATBT_CancelResponseTimer(channel);
    const uint16_t marker = ATBT_FreeSlotMarker();
    // Drops any own buffer and pre-reassembly function. The buffer is only forgotten, not freed;
    // it stays with whoever supplied it.
    ATBTReceivedBuffTab[channel] =
        ATBT_RECEIVED_BUFF{marker, 0xFF, 0, ATBTBuffTab, ATBT_TEXT_SIZE, nullptr};
    ATBTBuffTab[0] = '\0';
    ATBT_COMMAND_SENT &sent = ATBTCommandSent[channel];
    sent.slot = marker;
    sent.command = ATBT_NO_COMMAND;
    sent.module = 0;
    sent.text = sent.area;
    sent.area[0] = '\0';
    ATBTDecodeState = 0;
    NbTimeoutOnSendCommand = 0;
    ATBTApplParam = kNoResult;
    ATBTApplParam2 = 0;
    ATBTApplDialfailure = 0;
    ATBTChupBypassAns = 0xFFFF;
    ATBTCharSetCurrent = 1;
    ATBTCharsetPending = 0;
    ATBTStSupport = 0;
    ATBTcpbrNameIsComplete = 1;
}

// Returns channel 0, or ATBT_INVALID when the slot is out of range or the channel is taken, even
// by the same slot. The slot is stored on both the receive and the send side, which later calls
// check separately.
uint16_t ATBT_AllocateChannel(uint16_t slot)
{
    if (ATBT_IsSlotValid(slot) == 0 || ATBT_IsSlotValid(ATBTReceivedBuffTab[0].slot) != 0)
        return ATBT_INVALID;
    ATBTReceivedBuffTab[0].slot = slot;
    ATBTCommandSent[0].slot = slot;
    return 0;
}

uint16_t ATBT_FindChannelFromSlot(uint16_t slot)
{
    // The range check comes first so that the marker itself, passed as a slot, does not match a
    // free channel.
    if (ATBT_IsSlotValid(slot) == 0 || ATBTReceivedBuffTab[0].slot != slot)
        return ATBT_INVALID;
    return 0;
}

uint16_t ATBT_GetSlotFromChannel(uint16_t channel)
{
    if (!check_channel(channel))
        return ATBT_FreeSlotMarker();
    return ATBTReceivedBuffTab[channel].slot;
}

// ATBT_INVALID has the same value as ATBT_WRITE_REFUSED, so the send functions can return this
// result directly.
uint16_t ATBT_SlotNotValid(void)
{
    OZL_LOG(BT_AT, SUP_LOG_ERR, "slot not valid");
    return ATBT_INVALID;
}

void ATBT_FreeATSlot(uint16_t slot)
{
    if (!AZURN_CHECK(ATBT_IsSlotValid(slot) != 0,
                     "((slot.sIdx<2+ATBTFakeAtSlot) && (slot.dIdx<2*4+ATBTFakeAtSlot))"))
        return;
    const ATBT_COMMAND_SENT &sent = ATBTCommandSent[0];
    // The handler hears "ERROR" while the channel still belongs to the slot; the reset below would
    // erase the command and module it needs. Commands still queued are dropped without a report.
    if (sent.slot == slot && sent.command != ATBT_NO_COMMAND)
        ATBT_CallHandler(sent.command, "ERROR", sent.module, slot);
    if (ATBTReceivedBuffTab[0].slot == slot)
        ATBT_InitChannel(0);
    if (ATSendBuf.owner == slot)
        empty_send_buffer();
}

uint16_t ATBT_Associate_PreReassemblyFct_with_slot(uint16_t slot, ATBT_PRE_REASSEMBLY function)
{
    const uint16_t channel = ATBT_FindChannelFromSlot(slot);
    if (channel == ATBT_INVALID)
        return ATBT_SlotNotValid();
    ATBTReceivedBuffTab[channel].preReassembly = function;
    ATBTReceivedBuffTab[channel].special = 1;
    return channel;
}

// The buffer is used in place, so it must stay alive until ATBT_Free_Slot_Addons or
// ATBT_InitChannel puts the default one back. Bad arguments are ignored and the current buffer
// stays.
void ATBT_Associate_rcvd_buf_with_slot(uint16_t channel, char *buffer, uint16_t size)
{
    if (!check_channel(channel) || buffer == nullptr || size <= 4 || size > ATBT_OWN_BUFFER_MAX)
        return;
    ATBT_RECEIVED_BUFF &rx = ATBTReceivedBuffTab[channel];
    rx.buffer = buffer;
    rx.size = size;
    rx.buffer[0] = '\0';
    rx.special = 1;
}

void ATBT_Free_Slot_Addons(uint16_t channel)
{
    if (!check_channel(channel))
        return;
    ATBT_RECEIVED_BUFF &rx = ATBTReceivedBuffTab[channel];
    // Text partly received in the default buffer survives, as only a replaced buffer is swapped
    // and emptied.
    if (rx.buffer != ATBTBuffTab) {
        rx.buffer = ATBTBuffTab;
        rx.size = ATBT_TEXT_SIZE;
        ATBTBuffTab[0] = '\0';
    }
    // A pre-reassembly function stays installed, so the channel remains special while there is
    // one.
    rx.special = rx.preReassembly != nullptr ? 1 : 0;
}

void ATBT_ClearTxBuffer(void)
{
    // Marked as cleared rather than as none, so the channel does not look idle. The response timer
    // keeps running and no handler is called.
    if (ATBTCommandSent[0].command != ATBT_NO_COMMAND)
        ATBTCommandSent[0].command = ATBT_CLEARED_COMMAND;
    empty_send_buffer();
}

// Ends the slot's commands as if they had timed out: first the one in progress, then the queued
// ones, each through its handler. State and timer are cleared only afterwards, and the slot keeps
// its channel.
void ATBT_ClearSpecificTxBuffer(uint16_t slot)
{
    ATBT_COMMAND_SENT &sent = ATBTCommandSent[0];
    if (sent.slot == slot && sent.command != ATBT_NO_COMMAND) {
        OZL_LOG(BT_AT, SUP_LOG_INFO, "Simulate timeout (former 0xCACA)");
        ATBT_CallHandler(sent.command, ATBT_TIMEOUT_TEXT, sent.module, slot);
    }
    if (ATSendBuf.owner == slot)
        for (const ATBT_SEND_ENTRY &e : ATSendBuf.entries)
            if (e.command != ATBT_NO_COMMAND) {
                OZL_LOG(BT_AT, SUP_LOG_INFO, "Simulate timeout (former 0xCAC4)");
                ATBT_CallHandler(e.command, ATBT_TIMEOUT_TEXT, sent.module, slot);
            }
    if (sent.slot == slot) {
        sent.command = ATBT_NO_COMMAND;
        ATBT_CancelResponseTimer(0);
    }
    if (ATSendBuf.owner == slot)
        empty_send_buffer();
}

// Null when the table has no row for the number; ATBT_CallHandler then drops the line silently.
const ATBT_COMMAND_ROW *ATBT_FindCommandRow(uint32_t command)
{
    for (const ATBT_COMMAND_ROW &row : cATBTTabCommands)
        if (row.command == command)
            return &row;
    return nullptr;
}

void ATBT_CallHandler(uint16_t command, const char *line, uint8_t module, uint16_t slot)
{
    const ATBT_COMMAND_ROW *row = ATBT_FindCommandRow(command);
    if (row != nullptr && row->handler != nullptr)
        row->handler(line, module, slot);
}

// The channel travels as the timer's parameter and, with the callback, identifies the timer for
// cancelling. A failure is only logged, so the command then waits without a time limit.
void ATBT_ArmResponseTimer(uint16_t channel, uint64_t delay)
{
    if (sup_set_timer(ATBT_Call_XtndTimer_CBack, delay, channel, nullptr, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __func__);
}

void ATBT_CancelResponseTimer(uint16_t channel)
{
    sup_clear_timers_by_callback(ATBT_Call_XtndTimer_CBack, channel);
}

void ATBT_Set_DialPrefix(const char *text)
{
    // Null keeps the current prefix. Four characters fit, so "+1234" is stored as "+123".
    if (text != nullptr)
        sup_strlcpy(ATBTPrefixDial, text, sizeof ATBTPrefixDial);
}

const char *ATBT_Get_DialPrefix(void)
{
    // Points at the live setting, so a later ATBT_Set_DialPrefix changes the text the caller
    // holds.
    return ATBTPrefixDial;
}

void ATBT_SetSecretCallPatternAuthorized(uint8_t flag)
{
    ATBTSecretCallPattern = flag;
}

uint8_t ATBT_GetSecretCallPatternAuthorized(void)
{
    return ATBTSecretCallPattern;
}
}
