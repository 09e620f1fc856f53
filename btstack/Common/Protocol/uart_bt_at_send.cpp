// Sending AT commands: one in progress under its response timer, the others in the send
// buffer, whose ring keeps their texts one after the other.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_rfcomm.h"
#include "bt_rfcomm_int.h"
#include "ozl/sup_string.h"
#include "uart_bt_at_commands.h"
#include "uart_bt_at_data.h"
#include "uart_bt_at_handlers.h"
#include "uart_bt_at_sms.h"
#include "uart_shared_at.h"

#include <string.h>

namespace
{

constexpr uint64_t kResponseTime = 15000;
constexpr uint64_t kDialResponseTime = 60000;
constexpr uint64_t kBypassResponseTime = 100;
constexpr uint32_t kAtSendNoResult = 0xFFFFFFFFu;
constexpr uint32_t kFeaturesFull = 127;
constexpr uint32_t kFeaturesShort = 96;
constexpr char kHiddenPinTrace[] = "AT+CPIN=\"****\"\r";

// The index is the bit number in the feature mask. 127 is bits 0 to 6, so log_features shows the
// first seven names as ON; 96 is 32 + 64, bits 5 and 6, so only "Enhanced call status" and
// "Enhanced call control" are.
const char *const kFeatureNames[] = {
    "EC and/or NR function",
    "Call waiting and Three-way calling",
    "CLI presentation capability",
    "Voice recognition function",
    "Remote Volume Control",
    "Enhanced call status",
    "Enhanced call control",
    "Codec negotiation",
    "HF Indicators support",
    "eSCO S4 (and T2) Settings Supported",
    "Enhanced voice recognition status",
    "Voice recognition text",
};

bool is_rfcomm_slot(uint16_t slot)
{
    return ATBT_SLOT_SIDX(slot) < BTR_MAX_CONN && ATBT_SLOT_DIDX(slot) < BTR_MAX_DLCI;
}

bool is_dial(uint16_t command)
{
    return command == ATBT_CMD_DIAL || command == ATBT_CMD_LAST_DIAL ||
           command == ATBT_CMD_DIAL_LAST_NUMBER;
}

// Two values mean idle. Testing for one alone would make ATBT_write_message queue commands behind
// a channel that waits for nothing.
bool in_progress(uint16_t command)
{
    return command != ATBT_NO_COMMAND && command != ATBT_CLEARED_COMMAND;
}

// Commands that may stand more than once in the send buffer.
bool repeatable(uint16_t command)
{
    return command == ATBT_CMD_VGM || command == ATBT_CMD_VGS || command == ATBT_CMD_VTS ||
           command == ATBT_CMD_BIEV;
}

bool entry_free(const ATBT_SEND_ENTRY &e)
{
    return e.command == ATBT_NO_COMMAND;
}

// Used entries stand in a row from ATSendBuf.oldest, wrapping at the end of the array. The count
// therefore also locates the newest (oldest + used - 1) and the next free one (oldest + used);
// freeing any but the oldest would break both.
uint32_t used_entries()
{
    uint32_t n = 0;
    for (const ATBT_SEND_ENTRY &e : ATSendBuf.entries)
        n += entry_free(e) ? 0 : 1;
    return n;
}

void release_send_buffer()
{
    ATSendBuf.owner = ATBT_FreeSlotMarker();
    ATSendBuf.oldest = 0;
}

// Room for a text of that length at the end of the ring, one byte kept before the oldest
// text: the offset to write at, or -1.
int32_t ring_place(uint16_t length)
{
    const uint32_t used = used_entries();
    if (used == 0)
        return length < ATBT_TEXT_SIZE ? 0 : -1;
    const ATBT_SEND_ENTRY &oldest = ATSendBuf.entries[ATSendBuf.oldest];
    const ATBT_SEND_ENTRY &newest =
        ATSendBuf.entries[(ATSendBuf.oldest + used - 1) % ATBT_SEND_ENTRIES];
    // One byte is skipped after each text. Were ATBT_TEXT_SIZE 100, with a single text of 10 bytes
    // at offset 0, write would be 11 and room 89, so at most 88 bytes fit. Accepting 89 would put
    // the next write at 1 with a room of 99, and the full ring would look almost empty.
    const uint32_t write = (newest.offset + newest.length + 1u) % ATBT_TEXT_SIZE;
    const uint32_t room = (oldest.offset + ATBT_TEXT_SIZE - write) % ATBT_TEXT_SIZE;
    return length < room ? static_cast<int32_t>(write) : -1;
}

void log_features(uint32_t features)
{
    OZL_LOG(BT_AT, SUP_LOG_DEBUG, "%s BT Request Supported Features:", "LOCAL");
    for (uint32_t bit = 0; bit < sizeof kFeatureNames / sizeof kFeatureNames[0]; ++bit)
        OZL_LOG(BT_AT, SUP_LOG_DEBUG, "-    %s %s", (features >> bit & 1u) != 0 ? "ON " : "OFF",
                kFeatureNames[bit]);
}

uint16_t send_features(uint16_t slot, uint8_t module, uint16_t command)
{
    const uint32_t features = command == ATBT_CMD_BRSF_FULL ? kFeaturesFull : kFeaturesShort;
    log_features(features);
    char value[8];
    azurn_itoa(static_cast<int32_t>(features), value);
    return ATBT_write_message(command, ATBT_Compose(slot, "AT+BRSF=", value, "\r"), slot, module);
}

// Writes the text of the command area: records it in progress and arms its timer.
void start_command(uint16_t channel, uint16_t command, uint16_t length, uint16_t slot,
                   uint8_t module, uint64_t delay)
{
    ATBT_COMMAND_SENT &sent = ATBTCommandSent[channel];
    sent.command = command;
    sent.module = module;
    ATBTApplParam = kAtSendNoResult;
    ATBT_send_to_BTStack(slot, length);
    ATBT_ArmResponseTimer(channel, delay);
}

} // namespace

extern "C" {

// The channel is found or allocated first, because ATBT_Compose builds the text in that channel's
// area. A command then goes out with its table text, goes to a function that composes its own, or
// is refused here.
uint16_t ATBT_Post_Command(uint16_t slot, uint8_t module, uint16_t command)
{
    if (ATBT_FindChannelFromSlot(slot) == ATBT_INVALID &&
        ATBT_AllocateChannel(slot) == ATBT_INVALID)
        return ATBT_SlotNotValid();
    switch (command) {
    case ATBT_CMD_CIMI:
    case ATBT_CMD_CPBR_TEST:
    case ATBT_CMD_CBC:
    case ATBT_CMD_CIND_READ:
    case ATBT_CMD_CHLD_TEST:
    case ATBT_CMD_CSQ:
        ATBTApplParam = kAtSendNoResult;
        return ATBT_send_command(slot, module, command);
    case ATBT_CMD_CPBS_TEST:
        ATBTStSupport = 0;
        return ATBT_send_command(slot, module, command);
    case ATBT_CMD_DIAL:
        ATBT_atd(slot, module, command);
        return ATBT_WRITE_REFUSED;
    case ATBT_CMD_CPBR:
    case ATBT_CMD_CPBR_SAGEM:
        ATBT_read_entries(slot, module, command);
        return ATBT_WRITE_REFUSED;
    case ATBT_CMD_LAST_DIAL:
    case ATBT_CMD_DIAL_LAST_NUMBER:
        ATBTApplParam2 = 0;
        ATBTApplDialfailure = 0;
        return ATBT_send_command(slot, module, command);
    case ATBT_CMD_BRSF_FULL:
    case ATBT_CMD_BRSF_SHORT:
        return send_features(slot, module, command);
    case ATBT_CMD_CPIN:
        return ATBT_cpin_enter(slot, module);
    case ATBT_CMD_CSCS:
        return ATBT_cscs_command(slot, module);
    case ATBT_CMD_BAC_WIDE: {
        // No wide-band speech: the codec list without mSBC.
        const ATBT_COMMAND_ROW *row = ATBT_FindCommandRow(ATBT_CMD_BAC);
        return ATBT_write_message(command, ATBT_Compose(slot, row->text, "", ""), slot, module);
    }
    case ATBT_CMD_CLCC:
    case ATBT_CMD_XAPL:
    case ATBT_CMD_IPHONEACCEV:
    case ATBT_CMD_BIND_SET:
        return ATBT_WRITE_REFUSED;
    default:
        return ATBT_send_command(slot, module, command);
    }
}

// A code without a table row is refused before the channel's area is touched. A slot without a
// channel gives a length of 0 and is then refused by ATBT_write_message.
uint16_t ATBT_send_command(uint16_t slot, uint8_t module, uint16_t command)
{
    const ATBT_COMMAND_ROW *row = ATBT_FindCommandRow(command);
    if (row == nullptr)
        return ATBT_WRITE_REFUSED;
    return ATBT_write_message(command, ATBT_Compose(slot, row->text, "", ""), slot, module);
}

// Builds the text in the channel's own area and returns its length without the terminator. The
// area may be overwritten while a command is in progress, because ATBT_send_to_BTStack has already
// copied that command's text to ATBTCommandBuf.
uint16_t ATBT_Compose(uint16_t slot, const char *prefix, const char *value, const char *suffix)
{
    const uint16_t channel = ATBT_FindChannelFromSlot(slot);
    if (channel == ATBT_INVALID)
        return 0;
    char *area = ATBTCommandSent[channel].area;
    // The prefix and the suffix are the engine's own; the value gives way to them.
    const size_t prefixLength = sup_strnlen(prefix, ATBT_TEXT_MAX);
    const size_t suffixLength = sup_strnlen(suffix, ATBT_TEXT_MAX - prefixLength);
    // The value gets what the other two leave: with "AT+BRSF=" and "\r", 8 + 1 bytes, it is cut at
    // ATBT_TEXT_MAX - 9. The closing \r thus survives a long value, and the terminator lands at
    // index ATBT_TEXT_MAX at the latest.
    const size_t valueLength = sup_strnlen(value, ATBT_TEXT_MAX - prefixLength - suffixLength);
    memcpy(area, prefix, prefixLength);
    memcpy(area + prefixLength, value, valueLength);
    memcpy(area + prefixLength + valueLength, suffix, suffixLength);
    const size_t length = prefixLength + valueLength + suffixLength;
    area[length] = '\0';
    return static_cast<uint16_t>(length);
}

// The choice rests on the command code, so a PIN entry has to be written under ATBT_CMD_CPIN for
// its digits to stay out of this trace. The fixed text hides their number too.
void ATBT_TraceCommand(uint16_t command, const char *text, uint16_t length)
{
    if (command == ATBT_CMD_CPIN)
        BtR_Log_Data(reinterpret_cast<const uint8_t *>(kHiddenPinTrace),
                     sizeof kHiddenPinTrace - 1);
    else
        BtR_Log_Data(reinterpret_cast<const uint8_t *>(text), length);
}

// Takes the text already composed in the channel's area and, in this order, drops certain repeats,
// lets a hang-up overtake a dial, queues behind a command in progress, or sends at once. The
// hang-up test has to come before the queueing test: a dial is itself in progress, and the hang-up
// would otherwise wait for its answer.
uint16_t ATBT_write_message(uint16_t command, uint16_t length, uint16_t slot, uint8_t module)
{
    const uint16_t channel = ATBT_FindChannelFromSlot(slot);
    if (!AZURN_CHECK(channel != ATBT_INVALID, "channel != 0xFFFF"))
        return ATBT_WRITE_REFUSED;
    ATBT_COMMAND_SENT &sent = ATBTCommandSent[channel];
    if (command == ATBT_CMD_CLCC && sent.command == ATBT_CMD_CLCC) {
        OZL_LOG(BT_AT, SUP_LOG_INFO, "CLCC flushed");
        return ATBT_WRITE_REFUSED;
    }
    if (command == ATBT_CMD_CPBR_SAGEM && sent.command == ATBT_CMD_CPBR_SAGEM)
        return ATBT_WRITE_REFUSED;
    if ((command == ATBT_CMD_HANG_UP || command == ATBT_CMD_ATH) && is_dial(sent.command)) {
        // The dial is answered now and the hang-up goes out at once; the answers the phone
        // still owes (the dial's, then the hang-up's) go to the bypass.
        if (sent.command == ATBT_CMD_DIAL_LAST_NUMBER)
            ATBT_dial_last("\r\nERROR\r\n", sent.module, slot);
        else
            ATBT_dial("\r\nERROR\r\n", sent.module, slot);
        // The dial was answered above with its own sent.module, which start_command is about to
        // replace. Its timer is cancelled before the hang-up's is armed.
        ATBT_CancelResponseTimer(channel);
        ATBT_TraceCommand(command, sent.area, length);
        OZL_LOG(BT_AT, SUP_LOG_INFO, "BYPASS_DIAL");
        start_command(channel, ATBT_CMD_HANG_UP_BYPASS, length, slot, module, kResponseTime);
        ATBTChupBypassAns = 0xFFFF;
        // This entry is a placeholder: when its turn comes, ATBT_send_message_from_buffer writes
        // no text for it, but returns its code and arms the short timer.
        ATBT_write_message_to_buffer(slot, ATBT_CMD_HANG_UP_BYPASS, sent.area, length, module);
        return ATBT_WRITE_OK;
    }
    if (in_progress(sent.command)) {
        OZL_LOG(BT_AT, SUP_LOG_INFO, "A command is already in progress, bufferize command %d",
                command);
        const uint16_t result =
            ATBT_write_message_to_buffer(slot, command, sent.area, length, module);
        if (result == ATBT_WRITE_OK)
            return result;
        OZL_LOG(BT_AT, SUP_LOG_ERR, "AT BUFFER errno %d", result);
        // Nothing will be sent, so the command's handler is given the timeout text as its answer.
        // A command refused as already queued gets no such call, since its earlier entry is still
        // waiting.
        if (result == ATBT_WRITE_NO_ROOM) {
            OZL_LOG(BT_AT, SUP_LOG_ERR, "AT BUFFER too small");
            ATBT_CallHandler(command, ATBT_TIMEOUT_TEXT, module, slot);
        }
        return result;
    }
    ATBT_TraceCommand(command, sent.area, length);
    start_command(channel, command, length, slot, module,
                  is_dial(command) ? kDialResponseTime : kResponseTime);
    return ATBT_WRITE_OK;
}

// Every refusal comes before the first change to ATSendBuf, so a refused call leaves the queue and
// its owner as they were.
uint16_t ATBT_write_message_to_buffer(uint16_t slot, uint16_t command, const char *text,
                                      uint16_t length, uint8_t module)
{
    const uint32_t used = used_entries();
    // The buffer serves one slot at a time: another is turned away while entries are queued and
    // their owner is still valid.
    if (used != 0 && ATSendBuf.owner != slot && ATBT_IsSlotValid(ATSendBuf.owner) != 0)
        return ATBT_WRITE_NO_ROOM;
    if (used == ATBT_SEND_ENTRIES)
        return ATBT_WRITE_NO_ROOM;
    if (repeatable(command)) {
        // The last free entry is kept for commands that may not repeat, so a run of repeatable
        // ones cannot fill the buffer.
        if (used == ATBT_SEND_ENTRIES - 1) {
            OZL_LOG(BT_AT, SUP_LOG_WARN, "Only one slot free in buffer");
            return ATBT_WRITE_NO_ROOM;
        }
    } else {
        for (const ATBT_SEND_ENTRY &e : ATSendBuf.entries)
            if (e.command == command)
                return ATBT_WRITE_ALREADY_QUEUED;
    }
    const int32_t place = ring_place(length);
    if (place < 0 || length == 0)
        return ATBT_WRITE_NO_ROOM;
    if (used == 0) {
        ATSendBuf.owner = slot;
        ATSendBuf.oldest = 0;
    }
    ATBT_SEND_ENTRY &e = ATSendBuf.entries[(ATSendBuf.oldest + used) % ATBT_SEND_ENTRIES];
    e = ATBT_SEND_ENTRY{command, module, 0, static_cast<uint16_t>(place), length};
    // A text may run over the end of the ring and go on at its start. No terminator is stored; the
    // entry's length ends the text.
    for (uint16_t i = 0; i < length; ++i)
        ATSendBuf.ring[(static_cast<uint32_t>(place) + i) % ATBT_TEXT_SIZE] = text[i];
    return ATBT_WRITE_OK;
}

// Sends the oldest entry and frees it. The command and its module go back to the caller, since
// this function does not record them in ATBTCommandSent. When it returns ATBT_NO_COMMAND, *module
// has not been written.
uint16_t ATBT_send_message_from_buffer(uint16_t slot, uint8_t *module)
{
    const uint16_t channel = ATBT_FindChannelFromSlot(slot);
    if (ATSendBuf.owner != slot || channel == ATBT_INVALID)
        return ATBT_NO_COMMAND;
    ATBT_SEND_ENTRY &e = ATSendBuf.entries[ATSendBuf.oldest];
    if (entry_free(e)) {
        release_send_buffer();
        return ATBT_NO_COMMAND;
    }
    const uint16_t command = e.command;
    // The bypassed hang-up is out already: its entry only waits for the hang-up's answer.
    if (command != ATBT_CMD_HANG_UP_BYPASS) {
        char *area = ATBTCommandSent[channel].area;
        for (uint16_t i = 0; i < e.length; ++i)
            area[i] = ATSendBuf.ring[(e.offset + i) % ATBT_TEXT_SIZE];
        area[e.length] = '\0';
        // A reassembly buffer set aside for this command is attached before the text goes out, so
        // that it is in place for the answer, then cleared so that it is handed over once.
        if (ATSpeReassemblyBuf.command == command) {
            ATBT_Associate_rcvd_buf_with_slot(channel, ATSpeReassemblyBuf.buffer,
                                              ATSpeReassemblyBuf.size);
            ATSpeReassemblyBuf = ATBT_SPE_REASSEMBLY_BUF{ATBT_NO_COMMAND, nullptr, 0};
        }
        OZL_LOG(BT_AT, SUP_LOG_INFO, "Send bufferized command");
        ATBT_TraceCommand(command, area, e.length);
        ATBT_send_to_BTStack(slot, e.length);
    }
    ATBTApplParam = kAtSendNoResult;
    *module = e.module;
    ATBT_ArmResponseTimer(channel,
                          command == ATBT_CMD_HANG_UP_BYPASS ? kBypassResponseTime : kResponseTime);
    // e refers to the entry itself, so its command, module and text have to be read before this
    // line.
    e = ATBT_SEND_ENTRY{ATBT_NO_COMMAND, 0, 0, 0, 0};
    ATSendBuf.oldest = static_cast<uint16_t>((ATSendBuf.oldest + 1u) % ATBT_SEND_ENTRIES);
    // Entries have no gaps, so a free one in the next place means the queue is empty; dropping the
    // owner opens it to another slot.
    if (entry_free(ATSendBuf.entries[ATSendBuf.oldest]))
        release_send_buffer();
    return command;
}

uint16_t ATBT_send_to_BTStack(uint16_t slot, uint16_t length)
{
    if (!is_rfcomm_slot(slot)) {
        OZL_LOG(BT_AT, SUP_LOG_ERR, "No a RFCOMM slot, should not happen");
        return BTR_NONE;
    }
    const uint16_t channel = ATBT_FindChannelFromSlot(slot);
    if (channel == ATBT_INVALID || length > ATBT_TEXT_MAX)
        return BTR_NONE;
    // ATBTCommandBuf is shared by all channels and holds only the latest text. The terminator is
    // not counted in the length written.
    memcpy(ATBTCommandBuf, ATBTCommandSent[channel].area, length);
    ATBTCommandBuf[length] = '\0';
    return BtR_API_Write(slot, reinterpret_cast<const uint8_t *>(ATBTCommandBuf), length);
}
}
