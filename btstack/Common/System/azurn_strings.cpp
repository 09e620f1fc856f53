/*
 * Adds, removes and steps over escape bytes in terminated strings, in place or from a source to a
 * destination. The two copying calls keep one byte for the terminator, so a capacity of 1 gives an
 * empty string and a result of 0.
 */
#include "azurn_strings.h"

#include <string.h>

extern "C" {

void Azurn_Strings_EscapeChar_vCard(char *string, uint16_t *length, uint16_t capacity,
                                    char character, char escape)
{
    if (string == nullptr || length == nullptr || capacity == 0)
        return;
    /* The terminator must stay inside the room. */
    if (*length >= capacity)
        *length = static_cast<uint16_t>(capacity - 1);
    uint32_t len = *length;
    for (uint32_t i = 0; i < len && i < capacity; ++i) {
        if (string[i] != character)
            continue;
        // Growth must leave a byte for the terminator. With "a;b" in 4 bytes, 3 + 1 is not below
        // 4, so only ";" moves up, "b" is lost and the length stays 3.
        const bool grows = len + 1 < capacity;
        const uint32_t moved = grows ? len - i : len - i - 1;
        memmove(string + i + 1, string + i, moved);
        string[i] = escape;
        if (grows)
            ++len;
        // Steps over the character just moved up, which would otherwise match again.
        ++i;
    }
    *length = static_cast<uint16_t>(len);
    string[len] = '\0';
}

int32_t Azurn_Strings_CopyandEscape(const char *source, char *destination, uint32_t capacity,
                                    char character, char escape)
{
    if (source == nullptr || destination == nullptr || capacity == 0)
        return -1;
    uint32_t written = 0;
    for (; *source != '\0' && written + 1 < capacity; ++source) {
        if (*source == character || *source == escape) {
            // A pair needs two bytes plus the terminator: "ab;" into 4 bytes stops here and
            // returns 2.
            if (written + 2 >= capacity)
                break;
            destination[written++] = escape;
        }
        destination[written++] = *source;
    }
    destination[written] = '\0';
    return static_cast<int32_t>(written);
}

int32_t Azurn_Strings_CopyandUnEscape(const char *source, char *destination, uint32_t capacity,
                                      char escape)
{
    if (source == nullptr || destination == nullptr || capacity == 0)
        return -1;
    uint32_t written = 0;
    for (; *source != '\0' && written + 1 < capacity; ++source) {
        // Moves on to the escaped byte, which is then copied unseen; an escape that ends the
        // source is dropped.
        if (*source == escape && *++source == '\0')
            break;
        destination[written++] = *source;
    }
    destination[written] = '\0';
    return static_cast<int32_t>(written);
}

const char *Azurn_Strings_FindNonEscapedChar(const char *string, char character, char escape)
{
    if (string == nullptr)
        return nullptr;
    for (; *string != '\0'; ++string) {
        // Skips the escaped byte too, so in "a\;b;c" the search for ";" returns index 4, not 2.
        if (*string == escape) {
            if (*++string == '\0')
                return nullptr;
        } else if (*string == character) {
            return string;
        }
    }
    return nullptr;
}

} // extern "C"
