// Reading numbers, quoted strings and lists out of received AT lines; none reads outside its
// text.
#include "uart_bt_at.h"

#include "blm_hex.h"

#include <string.h>

namespace
{

constexpr uint16_t kNone = 0xFFFF;
constexpr uint32_t kIntervalDigits = 3;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_blank(char c)
{
    return c == ' ';
}

} // namespace

extern "C" {

// Returns the offset just past the number, so that a caller can go on from there: "+CSQ: 17,3"
// gives 17 and 8. Without a digit it returns kNone and leaves *value alone. A sign is skipped, and
// a number over 32 bits wraps.
uint16_t ATBT_GetFirstNumVal(const char *text, uint32_t *value)
{
    size_t i = 0;
    while (text[i] != '\0' && !is_digit(text[i]))
        ++i;
    if (text[i] == '\0')
        return kNone;
    uint32_t v = 0;
    while (is_digit(text[i]))
        v = v * 10u + static_cast<uint32_t>(text[i++] - '0');
    *value = v;
    return static_cast<uint16_t>(i);
}

// Any character blm_hex_digit accepts starts the number, even inside a word. "12" gives 0x12,
// which is 18; of more than eight digits the last eight remain.
uint16_t ATBT_GetFirstHexaVal(const char *text, uint32_t *value)
{
    size_t i = 0;
    while (text[i] != '\0' && blm_hex_digit(text[i]) < 0)
        ++i;
    if (text[i] == '\0')
        return kNone;
    uint32_t v = 0;
    for (int d; (d = blm_hex_digit(text[i])) >= 0; ++i)
        v = v << 4 | static_cast<uint32_t>(d);
    *value = v;
    return static_cast<uint16_t>(i);
}

// For +CPBS: "SM",3 the start is 8 and the length 2. An empty string gives 0, not kNone, and
// without a closing quote the string runs to the end of the text.
uint16_t ATBT_GetFirstQuotedString(const char *text, uint16_t *start)
{
    const char *open = strchr(text, '"');
    if (open == nullptr)
        return kNone;
    const char *close = strchr(open + 1, '"');
    const size_t length =
        close != nullptr ? static_cast<size_t>(close - open - 1) : strlen(open + 1);
    *start = static_cast<uint16_t>(open + 1 - text);
    return static_cast<uint16_t>(length);
}

// Looks only at the first parenthesised list and compares whole items, without the blanks around
// them. Quotes count as part of an item: in ("SM", "ME") the item has to be "ME" with its quotes.
uint32_t ATBT_FindInList(const char *list, const char *item)
{
    const char *at = strchr(list, '(');
    if (at == nullptr)
        return 0;
    const size_t itemLength = strlen(item);
    ++at;
    while (*at != '\0' && *at != ')') {
        while (is_blank(*at))
            ++at;
        const char *end = at;
        while (*end != '\0' && *end != ',' && *end != ')')
            ++end;
        const char *last = end;
        while (last > at && is_blank(last[-1]))
            --last;
        if (static_cast<size_t>(last - at) == itemLength && memcmp(at, item, itemLength) == 0)
            return 1;
        at = *end == ',' ? end + 1 : end;
    }
    return 0;
}

// position points at the dash: in "(0-15)" it is at offset 2, giving 0 and 15. With no digit after
// the dash, *high is 0 and the result still 1.
uint32_t ATBT_GetInterval(const char *text, const char *position, uint32_t *low, uint32_t *high)
{
    if (text == nullptr || position == nullptr || position < text || *position == '\0')
        return 0;
    // At most three digits before the dash, and never before the start of the text.
    const char *first = position;
    while (first > text && static_cast<uint32_t>(position - first) < kIntervalDigits &&
           is_digit(first[-1]))
        --first;
    if (first == position)
        return 0;
    uint32_t v = 0;
    for (const char *p = first; p < position; ++p)
        v = v * 10u + static_cast<uint32_t>(*p - '0');
    *low = v;
    v = 0;
    const char *p = position + 1;
    for (uint32_t n = 0; n < kIntervalDigits && is_digit(*p); ++n, ++p)
        v = v * 10u + static_cast<uint32_t>(*p - '0');
    *high = v;
    return 1;
}

// The buffer must already be terminated and have room for n + 1 more bytes, as no size is passed.
void ATBT_buf_rcvd_char(char *buffer, const char *bytes, uint32_t n)
{
    const size_t held = strlen(buffer);
    memcpy(buffer + held, bytes, n);
    buffer[held + n] = '\0';
}
}
