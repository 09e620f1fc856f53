/*
 * A small printf that writes into a bounded buffer and ends it with a zero. vtiny_sprintf walks
 * the format and sends each character through Output, which drops what does not fit, while
 * put_number turns 16-bit values into digits.
 */
#include "tiny_sprintf.h"

#include <stdint.h>

namespace
{

constexpr size_t kNumberRoom = 7; // a number needs more than this many bytes of room left

struct Output {
    char *out;
    size_t size;
    size_t used = 0;

    // Two bytes are held back, one of them for the closing zero, so a size of 6 takes four
    // characters.
    bool room() const { return used + 2 < size; }
    void put(char c)
    {
        if (room())
            out[used++] = c;
    }
};

void put_number(Output &o, uint32_t value, uint32_t base, uint32_t width, char pad)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const uint32_t maxWidth = base == 10 ? 5 : 4; // digits of 65535
    width = width > maxWidth ? maxWidth : width;
    char digits[5];
    uint32_t count = 0;
    // Digits come out lowest first and are written in reverse below. The loop runs at least once
    // so that 0 prints a digit, and five places are enough because callers mask the value to 16
    // bits.
    do {
        digits[count++] = kDigits[value % base];
        value /= base;
    } while (value != 0);
    for (uint32_t place = count < width ? width : count; place > count; place--)
        o.put(pad);
    while (count > 0)
        o.put(digits[--count]);
}

} // namespace

void vtiny_sprintf(char *destination, size_t size, const char *format, va_list arguments)
{
    if (!destination || size == 0)
        return;
    Output o{destination, size};
    for (const char *f = format; f && *f && o.room(); f++) {
        if (*f != '%') {
            o.put(*f);
            continue;
        }
        const bool zero = *++f == '0';
        if (zero)
            f++;
        uint32_t width = 0;
        for (; *f >= '0' && *f <= '9'; f++)
            width = width < 100 ? width * 10 + uint32_t(*f - '0') : width;
        if (*f == '\0')
            break;
        const char pad = zero ? '0' : ' ';
        switch (*f) {
        case 'd':
        case 'x': {
            // The argument is fetched before the room check, so that a number left out does not
            // shift the arguments after it.
            const int32_t v = va_arg(arguments, int32_t);
            if (size - 1 - o.used <= kNumberRoom)
                break;
            if (*f == 'x') {
                put_number(o, uint32_t(v) & 0xFFFF, 16, width, pad);
                break;
            }
            if (v < 0)
                o.put('-');
            // Negating as unsigned also works for the lowest int32_t, whose positive value does
            // not fit the signed type.
            put_number(o, (v < 0 ? 0u - uint32_t(v) : uint32_t(v)) & 0xFFFF, 10, width, pad);
            break;
        }
        case 's': {
            const char *s = va_arg(arguments, const char *);
            for (s = s ? s : "NULL"; *s && o.room(); s++)
                o.put(*s);
            break;
        }
        case 'c':
            o.put(char(va_arg(arguments, int)));
            break;
        default:
            o.put(*f);
        }
    }
    destination[o.used] = '\0';
}

void tiny_sprintf(char *destination, size_t size, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vtiny_sprintf(destination, size, format, arguments);
    va_end(arguments);
}
