/* Escaping of chosen characters in text (vCard values escape ";" and "," with "\"). */
#pragma once

#include <stdint.h>

extern "C" {
/* Puts escape before every character in string (length bytes, room for capacity bytes with
 * the terminator), in place; at the capacity the last byte falls off. */
void Azurn_Strings_EscapeChar_vCard(char *string, uint16_t *length, uint16_t capacity,
                                    char character, char escape);
/* Copies source with escape before every character and every escape; an escaped pair is
 * written whole or not at all. Bytes written without the terminator; -1 for a null pointer
 * or capacity 0. */
int32_t Azurn_Strings_CopyandEscape(const char *source, char *destination, uint32_t capacity,
                                    char character, char escape);
/* Copies source, dropping each escape and keeping the byte after it. As above. */
int32_t Azurn_Strings_CopyandUnEscape(const char *source, char *destination, uint32_t capacity,
                                      char escape);
/* The first occurrence of character not preceded by an unescaped escape, or null. */
const char *Azurn_Strings_FindNonEscapedChar(const char *string, char character, char escape);
}
