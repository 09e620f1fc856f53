// Receiving: the text of the AT channel is collected into CR LF framed lines; each line is
// matched against the events first, then handed to the command in progress, and a final
// answer starts the next buffered command.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "blt_pum_app.h"
#include "ozl/sup_string.h"
#include "uart_bt_at_data.h"

#include <string.h>

namespace
{

constexpr char kCrLf[] = "\r\n";
constexpr uint32_t kShortestFrame = 4; // frames of this many bytes or fewer hold no line

bool holds_event(const char *text)
{
    for (const ATBT_EVENT_ROW &row : cATBTTabEvents)
        if (ATBT_Contains(text, row.text))
            return true;
    return false;
}

// Starts the next buffered command of the channel's slot, or leaves none in progress.
void next_command(uint16_t channel)
{
    ATBT_COMMAND_SENT &sent = ATBTCommandSent[channel];
    uint8_t module = sent.module;
    const uint16_t command =
        ATBT_send_message_from_buffer(ATBTReceivedBuffTab[channel].slot, &module);
    sent.command = command;
    if (command != ATBT_NO_COMMAND)
        sent.module = module;
}

// A buffer that the next text does not fit into is emptied; true when the rest of the text
// was answered with it.
bool full_buffer(char *buffer, const char *rest, uint16_t slot, uint8_t module)
{
    bool answered = false;
    OZL_LOG(BT_AT, SUP_LOG_ERR, "reassembly buffer too SMALL");
    if (ATBT_Contains(buffer, "+CPBR:")) {
        OZL_LOG(BT_AT, SUP_LOG_INFO, "cpbr");
        char line[ATBT_OWN_BUFFER_MAX];
        sup_strlcpy(line, buffer, sizeof line);
        buffer[0] = '\0';
        ATBT_decode(line, slot, module);
    } else if (ATBTcpbrNameIsComplete == 0) {
        if (ATBT_Contains(rest, "OK\r\n")) {
            OZL_LOG(BT_AT, SUP_LOG_INFO, "Ok detected");
            ATBT_decode("\r\nOK\r\n", slot, module);
            answered = true;
        } else {
            OZL_LOG(BT_AT, SUP_LOG_INFO, "!cpbr");
        }
    } else {
        OZL_LOG(BT_AT, SUP_LOG_INFO, "reset");
    }
    buffer[0] = '\0';
    return answered;
}

// Decodes and removes the complete frames at the start of the buffer; the bytes decoded.
uint16_t take_frames(ATBT_RECEIVED_BUFF &rx, uint16_t slot, uint8_t module)
{
    uint16_t decoded = 0;
    for (;;) {
        size_t held = strlen(rx.buffer);
        if (held <= 2)
            return decoded;
        if (memcmp(rx.buffer, kCrLf, 2) != 0) {
            // The leading CR LF is put in front only where it fits.
            if (held + 2 > static_cast<size_t>(rx.size - 1u)) {
                full_buffer(rx.buffer, "", slot, module);
                return decoded;
            }
            memmove(rx.buffer + 2, rx.buffer, held + 1);
            memcpy(rx.buffer, kCrLf, 2);
            held += 2;
        }
        const char *end = strstr(rx.buffer + 2, kCrLf);
        if (end == nullptr)
            return decoded;
        const size_t frame = static_cast<size_t>(end - rx.buffer) + 2;
        char line[ATBT_OWN_BUFFER_MAX];
        memcpy(line, rx.buffer, frame);
        line[frame] = '\0';
        memmove(rx.buffer, rx.buffer + frame, held - frame + 1);
        if (frame > kShortestFrame) {
            decoded = static_cast<uint16_t>(decoded + frame);
            // The handlers may restart the channel: the line is read from its own copy.
            ATBT_decode(line, slot, module);
        }
    }
}

} // namespace

extern "C" {

uint16_t ATBT_reassembly(const char *data, uint16_t slot, uint8_t module)
{
    const uint16_t channel = ATBT_FindChannelFromSlot(slot);
    if (channel == ATBT_INVALID || data == nullptr) {
        OZL_LOG(BT_AT, SUP_LOG_ERR, "AT slot ERROR");
        return 0;
    }
    const ATBT_PRE_REASSEMBLY pre = ATBTReceivedBuffTab[channel].preReassembly;
    if (pre != nullptr && !holds_event(data))
        pre(channel, data, slot);
    return ATBT_reassembly_Default(channel, data, slot, module);
}

uint16_t ATBT_reassembly_Default(uint16_t channel, const char *data, uint16_t slot, uint8_t module)
{
    if (!AZURN_CHECK(channel < ATBT_CHANNELS, "channel < 1"))
        return 0;
    uint16_t decoded = 0;
    size_t left = strlen(data);
    while (left > 0) {
        ATBT_RECEIVED_BUFF &rx = ATBTReceivedBuffTab[channel];
        const size_t held = strlen(rx.buffer);
        const size_t room = rx.size - 1u - held;
        if (room == 0) {
            if (full_buffer(rx.buffer, data, slot, module))
                break;
            continue;
        }
        const size_t n = left < room ? left : room;
        ATBT_buf_rcvd_char(rx.buffer, data, static_cast<uint32_t>(n));
        data += n;
        left -= n;
        decoded = static_cast<uint16_t>(decoded + take_frames(rx, slot, module));
    }
    ATBT_RECEIVED_BUFF &rx = ATBTReceivedBuffTab[channel];
    if (rx.buffer[0] == '\0' && rx.special == 0) {
        rx.buffer = ATBTBuffTab;
        rx.size = ATBT_TEXT_SIZE;
    }
    return decoded;
}

void ATBT_decode(const char *line, uint16_t slot, uint8_t module)
{
    if (ATBT_unsollicited_CB != nullptr && ATBT_unsollicited_CB(line, slot) != 0)
        return;
    for (const ATBT_EVENT_ROW &row : cATBTTabEvents)
        if (ATBT_Contains(line, row.text)) {
            row.handler(line, module, slot);
            return;
        }
    const uint16_t channel = ATBT_FindChannelFromSlot(slot);
    if (channel == ATBT_INVALID)
        return;
    ATBT_COMMAND_SENT &sent = ATBTCommandSent[channel];
    const bool none = sent.command == ATBT_NO_COMMAND;
    const uint8_t owner = none ? module : sent.module;
    if (ATBTDecodeState == 0) {
        const ATBT_COMMAND_ROW *echo = nullptr;
        for (const ATBT_COMMAND_ROW &row : cATBTTabCommands)
            if (ATBT_Contains(line, row.text)) {
                echo = &row;
                break;
            }
        if (echo != nullptr && echo->command != sent.command) {
            OZL_LOG(BT_AT, SUP_LOG_INFO, "New command received (former 0xCACA)");
            sent.command = ATBT_NO_COMMAND;
        } else if (echo == nullptr && none) {
            return;
        }
    } else if (ATBTDecodeState != 1) {
        return;
    }
    ATBTDecodeState = 1;
    ATBT_CallHandler(sent.command, line, owner, slot);
    for (const ATBT_NORMAL_END_ROW &end : cATBTTabNormalEnds)
        if (ATBT_Contains(line, end.text)) {
            ATBT_CancelResponseTimer(channel);
            NbTimeoutOnSendCommand = 0;
            ATBT_Free_Slot_Addons(channel);
            next_command(channel);
            ATBTDecodeState = 0;
            if (end.message != ATBT_NO_MESSAGE)
                BLT_PUM_Notify(end.message, slot);
            return;
        }
}

void ATBT_Call_XtndTimer_CBack(uint32_t, uint32_t channel)
{
    ATBT_XtndTimer_CBack(static_cast<uint16_t>(channel));
}

void ATBT_XtndTimer_CBack(uint16_t channel)
{
    OZL_LOG(BT_AT, SUP_LOG_INFO, "ATBT_XtndTimer_CBack (former 0xCAC2) for channel %d", channel);
    if (!AZURN_CHECK(channel < ATBT_CHANNELS, "channel < 1"))
        return;
    // Also run early, for a call that ended during a dial.
    ATBT_CancelResponseTimer(channel);
    const ATBT_COMMAND_SENT &sent = ATBTCommandSent[channel];
    ATBT_CallHandler(sent.command, ATBT_TIMEOUT_TEXT, sent.module,
                     ATBTReceivedBuffTab[channel].slot);
    ATBT_Free_Slot_Addons(channel);
    next_command(channel);
}
}
