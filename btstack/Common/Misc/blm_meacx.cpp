/*
 * Masks PIN bytes with XOR and measures the dial string at a given position of a text. The
 * measuring reads one character at a time through the caller's callback and tests each against a
 * bit set computed at compile time.
 */
#include "blm_meacx.h"

#include <array>
#include <cstddef>

namespace
{

// Members must have codes 32 to 127. For example "0", code 48, gives bit 16, which is bit 0 of
// word 1.
constexpr std::array<uint16_t, 6> char_set(const char *members)
{
    std::array<uint16_t, 6> words{};
    for (const char *c = members; *c != '\0'; ++c) {
        const size_t bit = static_cast<size_t>(*c - 32);
        words[bit / 16] = static_cast<uint16_t>(words[bit / 16] | (1u << (bit % 16)));
    }
    return words;
}

constexpr std::array<uint16_t, 6> kDialChars = char_set(" !#()*+,-0123456789@ABCDPTW`abcdptw");

bool dial_char(uint16_t c)
{
    // Keeps the word index within 0 to 5.
    if (c < 32 || c > 127)
        return false;
    return (cBLMMeAcxGSMPhoneNumberChars[(c - 32) / 16] >> ((c - 32) % 16) & 1u) != 0;
}

} // namespace

extern "C" {

const uint16_t cBLMMeAcxGSMPhoneNumberChars[6] = {kDialChars[0], kDialChars[1], kDialChars[2],
                                                  kDialChars[3], kDialChars[4], kDialChars[5]};

void BLM_MEACX_Misc_EncryptPIN(uint8_t *destination, const uint8_t *pin, int32_t n,
                               const uint16_t *mask)
{
    int32_t i = 0;
    for (; i < n; ++i)
        destination[i] = static_cast<uint8_t>(pin[i] ^ (mask[i] & 0xFFu));
    // The destination therefore needs n + 1 bytes.
    destination[i] = 0;
}

void BLM_MEACX_Misc_DecryptPIN(uint8_t *destination, const uint8_t *masked, int32_t n,
                               const uint16_t *mask)
{
    // The mask is its own inverse.
    BLM_MEACX_Misc_EncryptPIN(destination, masked, n, mask);
}

// For ">123i;" the result is 5. Past the end of the text the callback must return a character
// outside the set, such as 0, or the loop does not stop.
uint16_t BLM_MEACX_GetGSMPhoneNumberLengthEx(void *context, uint16_t start,
                                             BLM_MEACX_GET_CHAR getCharacter)
{
    uint16_t index = start;
    uint16_t c = getCharacter(context, index);
    if (c == '>')
        c = getCharacter(context, ++index);
    while (dial_char(c))
        c = getCharacter(context, ++index);
    if (c == 'I' || c == 'i')
        c = getCharacter(context, ++index);
    if (c == 'G' || c == 'g')
        ++index;
    return static_cast<uint16_t>(index - start);
}
}
