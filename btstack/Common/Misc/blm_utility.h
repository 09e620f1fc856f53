/* Small utilities of the stack: AT-style field scanning, one delayed message post, calendar
 * numbers, UTF-16 to UTF-8, hexadecimal digits and a backward text comparison. */
#pragma once

#include <stdint.h>

extern "C" {
/* Copies the next field of input (blanks before it skipped, double quotes toggling a quoted
 * part in which commas do not end it, trailing CR, LF and blanks dropped) to *outCursor and
 * moves *outCursor past its terminator. The offset of the character that ended the field
 * (CR, LF, a comma outside quotes or the terminator). */
uint32_t strfetch(const char *input, char **outCursor);
/* 1 for a non-zero decimal number or a text beginning "ON" or "TR", else 0. */
int strtob(const char *text);

/* Posts (module, messageId, parameter) after delayMs on a one-shot timer. 1 accepted, 0 while
 * another delayed message is pending or when no timer could be started. */
int delayed_sup_post_message(uint32_t module, uint32_t messageId, uint32_t parameter,
                             uint32_t delayMs);
/* Cancels the pending delayed message; a new one is accepted at once. */
void delayed_stop(void);

/* Seconds from the start of 1980 (1 January 1980 is day 1), in 32-bit unsigned arithmetic. */
uint32_t Utility_ymd_to_scalar(uint32_t year, uint32_t month, uint32_t day);
/* The digits of text as an integer scaled by 10^places ("1.5" with 2 places gives 150);
 * places below -98 give 0. */
uint32_t Utility_scan_scalar(const char *text, int32_t places);

/* Big-endian UTF-16 units to UTF-8 (each unit on its own), stopping at a zero unit, after
 * sourceLength bytes or when the next character and the terminator would not fit. */
char *BLM_Util_Convert_UnicodeToUTF8(const uint8_t *source, char *destination, int32_t sourceLength,
                                     uint32_t destinationSize);
/* 0 to 15 for a hexadecimal digit, else -1. */
int32_t BLM_Util_fetch_nibble(const char *text);
/* Two hexadecimal digits as a byte, else -1. */
int32_t BLM_Util_fetch_byte(const char *text);
/* Compares a[lastA], b[lastB] and so on backwards, stopping when either index reaches 0
 * (index 0 is not compared): -1, 0 or 1. */
int32_t BLM_Util_ReverseStrCmp(const char *a, int32_t lastA, const char *b, int32_t lastB);
/* No operator name in this stack: null. */
const char *BLM_Ops_GetOperatorName(void);
}
