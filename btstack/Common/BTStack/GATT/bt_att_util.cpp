// Reading received PDUs, the texts of the ATT error codes, and the hex dump of raw lists.
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "blm_id_names.h"
#include "bt_att.h"

#include <cstdio>

namespace
{

// The closing entry is marked by its null name, because id 0 alone is already taken by "No Error".
// Codes with no entry, such as 18 or 129, get the fallback text of Bt_ATT_GetErrorString.
const BLM_VCOMMON_ID_NAME kErrors[] = {
    {0, "No Error"},
    {1, "Invalid Handle"},
    {2, "Read Not Permitted"},
    {3, "Write Not Permitted"},
    {4, "Invalid PDU"},
    {5, "Insufficient Authentication"},
    {6, "Request Not Supported"},
    {7, "Invalid Offset"},
    {8, "Insufficient Authorization"},
    {9, "Prepare Queue Full"},
    {10, "Attribute Not Found"},
    {11, "Attribute Not Long"},
    {12, "Insufficient Encryption Key Size"},
    {13, "Invalid Attribute Value Length"},
    {14, "Unlikely Error"},
    {15, "Insufficient Encryption"},
    {16, "Unsupported Group Type"},
    {17, "Insufficient resources"},
    {128, "Application Error"},
    {253, "Wrong Client Characteristic Configuration"},
    {254, "Procedure Already In Progress"},
    {255, "Out Of Range"},
    {0, nullptr},
};

// Line breaks become ';' so that a row stays on one log line. A real '0' and a zero byte look
// alike here; the hex column tells them apart.
char shown(uint8_t c)
{
    if (c == '\n' || c == '\r')
        return ';';
    if (c == 0x00)
        return '0';
    if (c == 0xFF)
        return 'F';
    return c >= 0x20 && c <= 0x7D ? static_cast<char>(c) : '.';
}

} // namespace

extern "C" {

uint16_t Bt_ATT_ExtractU16(BLM_BUF *buf, uint32_t offset)
{
    // Low byte first: the bytes 0x05, 0x01 give 0x0105.
    return static_cast<uint16_t>(BLM_Buf_ReadChar(buf, offset) | BLM_Buf_ReadChar(buf, offset + 1)
                                                                     << 8);
}

void Bt_ATT_ExtractBuffer(BLM_BUF *buf, uint8_t *destination, uint32_t offset, uint32_t length)
{
    if (length != 0 && destination != nullptr)
        BLM_Buf_CopyToMemEx(buf, destination, length, offset);
}

const char *Bt_ATT_GetErrorString(uint8_t code)
{
    const char *text = BLM_VCommon_ConvertIdToNameRet(kErrors, code);
    // The result is never null, so callers can pass it straight to a %s.
    return text != nullptr ? text : "Unknown Or Reserved";
}

// Written at debug level only, and formatted only when that level is on.
void Bt_ATT_PostU8ArrayContent(const char *title, const uint8_t *data, uint32_t length,
                               uint32_t perLine)
{
    if (data == nullptr || SUP_LOG_DEBUG > ozl_log_dyn_level_BT_ATT)
        return;
    // Zero becomes 1, since a step of 0 would never end the loop below; 32 is what the two row
    // arrays hold.
    const uint32_t n = perLine == 0 ? 1 : perLine < 32 ? perLine : 32;
    OZL_LOG(BT_ATT, SUP_LOG_DEBUG, "%s", title != nullptr ? title : "");
    for (uint32_t at = 0; at < length; at += n) {
        char hex[3 * 32 + 1] = "";
        char chars[32 + 1] = "";
        // The last row may be short: 20 bytes at 16 per line give rows of 16 and 4.
        const uint32_t count = length - at < n ? length - at : n;
        for (uint32_t i = 0; i < count; ++i) {
            // Two digits, a space and the terminator, which the next byte overwrites. Byte 31 ends
            // at index 96, the last of the array.
            snprintf(hex + 3 * i, 4, "%02X ", data[at + i]);
            chars[i] = shown(data[at + i]);
        }
        chars[count] = '\0';
        OZL_LOG(BT_ATT, SUP_LOG_DEBUG, "%s %s", hex, chars);
    }
}

} // extern "C"
