/* What the stack's AT layers share: the sizes of the AT engine's tables, the text and number
 * routines that compose and read AT texts, and the fake AT slots of links that do not run over
 * RFCOMM. */
#pragma once

#include <stdint.h>

extern "C" {
uint32_t ATBT_Get_CommandTabSize(void);
uint32_t ATBT_Get_EventTabSize(void);
uint32_t ATBT_Get_NormalEndTabSize(void);

/* Compares at most n bytes of both texts after their leading spaces, stopping at the end of
 * the shorter one (negative, 0 or positive). */
int32_t memcmp_without_space(const char *a, const char *b, uint32_t n);
/* Decimal text of the value (magnitude modulo 65536, "-" for a negative one) and a terminator;
 * out holds at least 7 bytes. The number of characters. */
uint32_t azurn_itoa(int32_t value, char *out);
/* Upper-case hexadecimal text without leading zeros ("0" for zero) and a terminator; out holds
 * at least 9 bytes. The number of characters. */
uint32_t azurn_hextoa(uint32_t value, char *out);
/* Index of the first decimal digit, -1 when there is none. */
int32_t find_num_in_str(const char *text);

/* The next fake AT slot, valid from now on; {2, 8} with a warning once 247 are out. */
uint16_t ATBT_GetFakeATSlot(void);
}
