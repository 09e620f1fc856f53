// Commands whose text carries a value: composed in the command area, bounded to its 349
// characters, and written.
#include "azurn_log.h"
#include "bt_hci_company.h"
#include "bt_sdp_db.h"
#include "tiny_sprintf.h"
#include "uart_bt_at_commands.h"
#include "uart_bt_at_data.h"
#include "uart_shared_at.h"

#include <stdarg.h>
#include <string.h>

namespace
{

constexpr uint16_t kDefaultProduct = 0x0900;
constexpr uint16_t kDefaultVersion = 0x0001;
constexpr uint32_t kGainStep = 6;
// Characters kept of a speaker gain; the other level commands keep up to kAllDigits.
constexpr size_t kGainDigits = 3;
// Fills the eight-byte value buffer of level_command, less its terminator.
constexpr size_t kAllDigits = 7;

// Turns the level into decimal text, limits it to the given number of characters and sends prefix,
// value and carriage return. The text is composed in the command area of the slot's channel, from
// which ATBT_write_message takes it.
uint16_t level_command(uint16_t command, const char *prefix, int32_t level, size_t digits,
                       uint16_t slot, uint8_t module)
{
    char value[8];
    azurn_itoa(level, value);
    // Characters are kept from the left. A shorter number is unaffected, since this terminator
    // then lands behind its own; a limit of eight or more falls back to the last byte of the
    // buffer.
    value[digits < sizeof value ? digits : sizeof value - 1] = '\0';
    return ATBT_write_message(command, ATBT_Compose(slot, prefix, value, "\r"), slot, module);
}

// An unknown number gives an empty name rather than null, so the result can go straight into
// ATBT_Compose.
const char *charset_name(uint32_t charset)
{
    for (const ATBT_CHARSET_ROW &row : ATBTCharsetInfoTab)
        if (row.number == charset)
            return row.name;
    return "";
}

} // namespace

extern "C" {

// One callback serves the whole engine: each ATBT_xcommand that finds its channel replaces the
// previous one.
ATBT_CUSTOM_CB BLMCustomCB;

uint16_t ATBT_vgs_rep(uint32_t level, uint16_t slot, uint8_t module)
{
    return level_command(ATBT_CMD_VGS, "AT+VGS=", static_cast<int32_t>(level), kAllDigits, slot,
                         module);
}

uint16_t ATBT_vgm_rep(uint32_t level, uint16_t slot, uint8_t module)
{
    return level_command(ATBT_CMD_VGM, "AT+VGM=", static_cast<int32_t>(level), kAllDigits, slot,
                         module);
}

// The level is scaled by six: level 15 is sent as AT+VGR=90.
uint16_t ATBT_spk_gain(uint32_t level, uint16_t slot, uint8_t module)
{
    return level_command(ATBT_CMD_VGR, "AT+VGR=", static_cast<int32_t>(level * kGainStep),
                         kGainDigits, slot, module);
}

uint16_t ATBT_mic_gain(uint32_t level, uint16_t slot, uint8_t module)
{
    return level_command(ATBT_CMD_VGT, "AT+VGT=", static_cast<int32_t>(level * kGainStep),
                         kAllDigits, slot, module);
}

uint16_t ATBT_vts_rep_SAGEM(char character, uint16_t slot, uint8_t module)
{
    const char value[2] = {character, '\0'};
    return ATBT_write_message(ATBT_CMD_VTS, ATBT_Compose(slot, "AT+VTS=\"", value, "\"\r"), slot,
                              module);
}

// A null text counts as empty, which sends AT+BIA= with no list.
uint16_t ATBT_Bia_command(uint16_t slot, uint8_t module, const char *text)
{
    return ATBT_write_message(ATBT_CMD_BIA,
                              ATBT_Compose(slot, "AT+BIA=", text != nullptr ? text : "", "\r"),
                              slot, module);
}

uint16_t ATBT_cpin_enter(uint16_t slot, uint8_t module)
{
    return ATBT_write_message(
        ATBT_CMD_CPIN, ATBT_Compose(slot, "AT+CPIN=\"", ATBT_SIMPinCode, "\"\r"), slot, module);
}

// The name comes from ATBTCharsetPending, not from an argument, so that variable must be set
// before this command is composed.
uint16_t ATBT_cscs_command(uint16_t slot, uint8_t module)
{
    return ATBT_write_message(
        ATBT_CMD_CSCS, ATBT_Compose(slot, "AT+CSCS=\"", charset_name(ATBTCharsetPending), "\"\r"),
        slot, module);
}

uint16_t ATBT_cmd_apple_event_on(uint16_t slot, uint8_t module)
{
    // The stack's own Device ID record when there is one, else the maker's defaults.
    const bool did = BtS_API_DID_Enabled() != 0;
    const uint16_t ids[3] = {did ? BtS_API_DID_GetVendorID() : BTH_MANUFACTURER_VANTOR,
                             did ? BtS_API_DID_GetProductID() : kDefaultProduct,
                             did ? BtS_API_DID_GetVersion() : kDefaultVersion};
    // Three 16-bit values of up to four hex digits, two dashes and a terminator need 15 bytes.
    char value[16];
    size_t n = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        if (i != 0)
            value[n++] = '-';
        // The returned count moves the write position. No terminator is added here, so the string
        // relies on the one azurn_hextoa leaves after the last value.
        n += azurn_hextoa(ids[i], value + n);
    }
    return ATBT_write_message(ATBT_CMD_XAPL, ATBT_Compose(slot, "AT+XAPL=", value, ",0\r"), slot,
                              module);
}

// Has no slot to write to, so it sends nothing and returns ATBT_INVALID.
uint16_t ATBT_cmd_apple_event(void)
{
    return ATBT_SlotNotValid();
}

uint16_t ATBT_xcommand(uint16_t slot, uint8_t module, ATBT_CUSTOM_CB callback, const char *format,
                       ...)
{
    // An unknown slot ends here, before the command area or the stored callback is touched.
    const uint16_t channel = ATBT_FindChannelFromSlot(slot);
    if (channel == ATBT_INVALID)
        return ATBT_SlotNotValid();
    char *area = ATBTCommandSent[channel].area;
    va_list arguments;
    va_start(arguments, format);
    // Formats straight into the channel's command area, bounded by its size; the length is then
    // measured from what was actually written.
    vtiny_sprintf(area, ATBT_TEXT_SIZE, format, arguments);
    va_end(arguments);
    // Set before the write, so the callback is in place when the first answer line arrives.
    BLMCustomCB = callback;
    return ATBT_write_message(ATBT_CMD_CUSTOM, static_cast<uint16_t>(strlen(area)), slot, module);
}

// Passes an answer line on to the callback of the latest custom command; with none set the line is
// dropped.
void ATBT_custom(const char *line, uint8_t module, uint16_t slot)
{
    if (BLMCustomCB != nullptr)
        BLMCustomCB(line, module, slot);
}

void ATBT_Set_Charset(uint16_t slot, uint8_t module, uint32_t charset)
{
    if (ATBT_isCharsetValid(charset) == 0) {
        OZL_LOG(BT_AT, SUP_LOG_ERR, "ATBT_Set_Charset failed");
        return;
    }
    // Stored before the post because ATBT_cscs_command reads the name from it. An invalid number
    // returns above and leaves the pending value alone.
    ATBTCharsetPending = charset;
    ATBT_Post_Command(slot, module, ATBT_CMD_CSCS);
}

// Only sends the query: the write result is not passed on, and the answer arrives later through
// the command's handler.
void ATBT_Get_Charset(uint16_t slot, uint8_t module)
{
    ATBT_Post_Command(slot, module, ATBT_CMD_CSCS_READ);
}
}
