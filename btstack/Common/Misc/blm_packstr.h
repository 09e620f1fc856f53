/* Packed strings: character i in byte i, two characters per 16-bit unit (even character in the
 * low byte), ended by the first zero character. */
#pragma once

#include <stdint.h>

extern "C" {
uint8_t packget2(const uint16_t *s, int32_t i);
void packset2(uint16_t *s, int32_t i, uint8_t c);
int32_t packlen2(const uint16_t *s);
/* 1 when a is greater, -1 when smaller, 0 when equal (unsigned bytes). */
int32_t packcompare2(const uint16_t *a, const uint16_t *b);
/* Appends c and a zero character; (old length + 1) / 2. */
int32_t packadd2(uint16_t *s, uint8_t c);
/* Up to max characters until a zero one, then a zero character; the count copied. */
int32_t packcpy2(uint16_t *destination, int32_t destinationIndex, const uint16_t *source,
                 int32_t sourceIndex, int32_t max);
/* Exactly n characters, zeros included, no terminator; n (0 below 1). */
int32_t packncpy2(uint16_t *destination, int32_t destinationIndex, const uint16_t *source,
                  int32_t sourceIndex, int32_t n);
/* At most min(max, 2 * destinationUnits - 1) characters, then a zero one; a null text writes
 * nothing. */
int32_t strtopack2(uint16_t *destination, int32_t destinationUnits, const char *text, int32_t max);
/* At most min(max, destinationSize - 1) characters into an ordinary string, terminated. */
int32_t packtostr2(char *destination, int32_t destinationSize, const uint16_t *source,
                   int32_t sourceIndex, int32_t max);
uint8_t strget(const char *text, int32_t i);
}
