// The AT layers' shared routines: table sizes, number texts, and fake AT slots.
#include "uart_shared_at.h"

#include "azurn_log.h"
#include "uart_bt_at_data.h"

namespace
{

constexpr uint32_t kFakeSlotLimit = 247;

bool is_space(char c)
{
    return c == ' ';
}

} // namespace

extern "C" {

uint32_t ATBT_Get_CommandTabSize(void)
{
    return ATBT_COMMAND_ROWS;
}

uint32_t ATBT_Get_EventTabSize(void)
{
    return ATBT_EVENT_ROWS;
}

uint32_t ATBT_Get_NormalEndTabSize(void)
{
    return ATBT_NORMAL_END_ROWS;
}

int32_t memcmp_without_space(const char *a, const char *b, uint32_t n)
{
    while (is_space(*a))
        ++a;
    while (is_space(*b))
        ++b;
    // The terminator of the shorter text takes part in the comparison and ends it.
    for (uint32_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            break;
    }
    return 0;
}

uint32_t azurn_itoa(int32_t value, char *out)
{
    const uint32_t magnitude =
        value < 0 ? (0u - static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
    uint32_t rest = magnitude % 65536u;
    char digits[5];
    uint32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    uint32_t n = 0;
    if (value < 0)
        out[n++] = '-';
    while (count > 0)
        out[n++] = digits[--count];
    out[n] = '\0';
    return n;
}

uint32_t azurn_hextoa(uint32_t value, char *out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    char digits[8];
    uint32_t count = 0;
    do {
        digits[count++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    uint32_t n = 0;
    while (count > 0)
        out[n++] = digits[--count];
    out[n] = '\0';
    return n;
}

int32_t find_num_in_str(const char *text)
{
    for (int32_t i = 0; text[i] != '\0'; ++i)
        if (text[i] >= '0' && text[i] <= '9')
            return i;
    return -1;
}

uint16_t ATBT_GetFakeATSlot(void)
{
    if (ATBTFakeAtSlot >= kFakeSlotLimit) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Unable to allocate fake Slot for AT layer");
        return static_cast<uint16_t>(2u | 8u << 8);
    }
    if (ATBT_IsSlotValid(ATBT_GetSlotFromChannel(0)) == 0) {
        // The free marker of the channel must stay invalid once the new slot counts.
        ++ATBTFakeAtSlot;
        ATBT_InitChannel(0);
        --ATBTFakeAtSlot;
    }
    // The free marker of this count: valid once the count goes up.
    const uint16_t slot = ATBT_FreeSlotMarker();
    ++ATBTFakeAtSlot;
    return slot;
}
}
