/*
 * Handles zero-terminated byte strings packed two characters to a 16-bit unit, the even index in
 * the low half. Reading and writing a single character go through one getter and one setter, on
 * which the searches, copies and conversions to and from plain text are built. Indexes and lengths
 * count characters, while sizes of packed destinations count units.
 */
#include "blm_packstr.h"

extern "C" {

uint8_t packget2(const uint16_t *s, int32_t i)
{
    return static_cast<uint8_t>(s[i / 2] >> ((i & 1) * 8));
}

void packset2(uint16_t *s, int32_t i, uint8_t c)
{
    const int shift = (i & 1) * 8;
    // Clearing just the addressed half keeps the other character of the unit.
    s[i / 2] =
        static_cast<uint16_t>((s[i / 2] & ~(0xFFu << shift)) | (static_cast<unsigned>(c) << shift));
}

int32_t packlen2(const uint16_t *s)
{
    int32_t n = 0;
    while (packget2(s, n) != 0)
        ++n;
    return n;
}

int32_t packcompare2(const uint16_t *a, const uint16_t *b)
{
    for (int32_t i = 0;; ++i) {
        const uint8_t x = packget2(a, i);
        const uint8_t y = packget2(b, i);
        // Characters compare as unsigned bytes, and a string that is a prefix of another is the
        // smaller one.
        if (x != y)
            return x > y ? 1 : -1;
        if (x == 0)
            return 0;
    }
}

int32_t packadd2(uint16_t *s, uint8_t c)
{
    const int32_t length = packlen2(s);
    packset2(s, length, c);
    packset2(s, length + 1, 0);
    // The index of the unit holding the new zero: adding to 3 characters puts the zero at index 4,
    // in unit 2.
    return (length + 1) / 2;
}

int32_t packcpy2(uint16_t *destination, int32_t destinationIndex, const uint16_t *source,
                 int32_t sourceIndex, int32_t max)
{
    int32_t n = 0;
    for (; n < max; ++n) {
        const uint8_t c = packget2(source, sourceIndex + n);
        if (c == 0)
            break;
        packset2(destination, destinationIndex + n, c);
    }
    // The zero comes on top of max, so the destination needs room for max + 1 characters.
    packset2(destination, destinationIndex + n, 0);
    return n;
}

int32_t packncpy2(uint16_t *destination, int32_t destinationIndex, const uint16_t *source,
                  int32_t sourceIndex, int32_t n)
{
    if (n < 1)
        return 0;
    // Zeros are copied like other characters and none is added at the end.
    for (int32_t i = 0; i < n; ++i)
        packset2(destination, destinationIndex + i, packget2(source, sourceIndex + i));
    return n;
}

int32_t strtopack2(uint16_t *destination, int32_t destinationUnits, const char *text, int32_t max)
{
    if (text == nullptr)
        return 0;
    // With 4 units and a max of 8 the limit is 7, which leaves the eighth place for the zero.
    const int32_t limit = max < 2 * destinationUnits ? max : 2 * destinationUnits - 1;
    int32_t n = 0;
    for (; n < limit && text[n] != '\0'; ++n)
        packset2(destination, n, static_cast<uint8_t>(text[n]));
    packset2(destination, n, 0);
    return 0;
}

int32_t packtostr2(char *destination, int32_t destinationSize, const uint16_t *source,
                   int32_t sourceIndex, int32_t max)
{
    // destinationSize must be at least 1, since the zero is written even when nothing is copied.
    const int32_t limit = destinationSize > max ? max : destinationSize - 1;
    int32_t n = 0;
    for (; n < limit; ++n) {
        const uint8_t c = packget2(source, sourceIndex + n);
        if (c == 0)
            break;
        destination[n] = static_cast<char>(c);
    }
    destination[n] = '\0';
    return 0;
}

uint8_t strget(const char *text, int32_t i)
{
    return static_cast<uint8_t>(text[i]);
}
}
