/*
 * Decodes UTF-8 one sequence at a time and stops at the first malformed one; an empty run passes.
 */
#include "wire.h"

namespace qxcommands
{

bool valid_utf8(const uint8_t *text, size_t length)
{
    size_t i = 0;
    while (i < length) {
        uint8_t c = text[i];
        size_t more;
        uint32_t cp, min;
        if (c < 0x80) {
            i++;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // Since i < length holds here, this subtraction cannot wrap.
        if (length - i - 1 < more)
            return false;
        for (size_t k = 1; k <= more; k++) {
            uint8_t cc = text[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (cc & 0x3F);
        }
        // The byte patterns alone would let C0 80 through: it decodes to 0, below the two-byte
        // minimum of 0x80.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

} // namespace qxcommands
