/* Hexadecimal digits of the text codecs. */
#pragma once

/* The value of one hexadecimal digit (either case), -1 for any other character. */
inline int blm_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
