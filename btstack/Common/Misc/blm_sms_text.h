/* Steps the SMS codec files share: reading the caller's text one character at a time and
 * finding a character's GSM code. */
#pragma once

#include <stdint.h>

/* The end of a text: its length, or up to its zero for a length of 0. */
uint32_t blm_sms_text_end(const uint8_t *text, uint32_t length);
/* The character at *at (a UTF-8 sequence in mode 3, else one byte), moving past it; false at
 * the end or at a sequence cut by it. */
bool blm_sms_next_char(const uint8_t *text, uint32_t end, uint32_t *at, uint32_t mode,
                       uint32_t *code);
/* The GSM code of a character of the mode (27000 + n for an extension character); false when
 * the alphabet has none. */
bool blm_sms_gsm_code(uint32_t code, uint32_t mode, uint32_t *gsm);
/* Septets a GSM code takes: 2 for an extension character. */
uint32_t blm_sms_septets(uint32_t gsm);
/* Two hexadecimal digits as an octet; -1 when either is missing or not hexadecimal. */
int blm_sms_hex_octet(const char *hex);
