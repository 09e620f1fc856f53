/*
 * Prints memory as rows of hex digits beside their printable characters. The entry point limits
 * the length and cuts the range into rows, and show_line formats each row in buffers on its own
 * stack.
 */
#include "azurn_memdump.h"

#include "azurn_log.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr int kBytesPerLine = 16;

void show_line(const uint8_t *bytes, int count)
{
    static const char digits[] = "0123456789ABCDEF";
    char hex[kBytesPerLine * 3 + 1];
    char text[kBytesPerLine + 1];
    // Blanks fill the unused places, so a short last row keeps its text column aligned.
    std::memset(hex, ' ', sizeof hex - 1);
    std::memset(text, ' ', sizeof text - 1);
    hex[sizeof hex - 1] = '\0';
    text[sizeof text - 1] = '\0';
    for (int i = 0; i < count; ++i) {
        hex[i * 3] = digits[bytes[i] >> 4];
        hex[i * 3 + 1] = digits[bytes[i] & 0xF];
        // Byte 0x4A shows as "4A" and "J", 0x0A as "0A" and ".".
        text[i] = (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? static_cast<char>(bytes[i]) : '.';
    }
    OZL_LOG_COLOR(BT_LOG, SUP_LOG_INFO, AZURN_LOG_GREEN, "%s | %s", hex, text);
}

} // namespace

extern "C" void azurn_log_dump_memory(const void *memory, int32_t length, uint32_t maximum)
{
    if (memory == nullptr || length < 1 || maximum == 0)
        return;
    const auto *bytes = static_cast<const uint8_t *>(memory);
    // Length 40 with maximum 20 shows rows of 16 and 4 bytes, then reports 20 more.
    const uint32_t shown = std::min(static_cast<uint32_t>(length), maximum);
    for (uint32_t at = 0; at < shown; at += kBytesPerLine)
        show_line(bytes + at, static_cast<int>(std::min<uint32_t>(kBytesPerLine, shown - at)));
    if (static_cast<uint32_t>(length) > maximum)
        OZL_LOG_COLOR(BT_LOG, SUP_LOG_INFO, AZURN_LOG_GREEN, "...%d bytes more...",
                      static_cast<int>(static_cast<uint32_t>(length) - maximum));
}
