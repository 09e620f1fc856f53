/* SMS transfer PDUs in hexadecimal text: SMS-SUBMIT built from a number and a text, SMS-DELIVER
 * and SMS-SUBMIT decoded, in the GSM 7-bit alphabet, 8-bit data or UCS-2, long texts split
 * into concatenated parts. */
#pragma once

#include <stdint.h>

/* Text modes: the character set of the caller's text. */
#define BLM_SMS_MODE_LATIN1 1u
#define BLM_SMS_MODE_LATIN9 2u
#define BLM_SMS_MODE_UTF8 3u

#define BLM_SMS_MAX_LEN_BYTE 140u
#define BLM_SMS_MAX_SEPTETS 160u
/* Room the decoder needs: sender text, time stamp text, and a body of 160 septets each written
 * as up to three UTF-8 bytes, plus the zero. */
#define BLM_SMS_SENDER_SIZE 32u
#define BLM_SMS_TIMESTAMP_SIZE 15u
#define BLM_SMS_BODY_SIZE (3u * BLM_SMS_MAX_SEPTETS + 1u)
/* An encoded PDU at most: header fields, 280 hexadecimal digits of user data and a zero. */
#define BLM_SMS_PDU_SIZE (46u + 2u * BLM_SMS_MAX_LEN_BYTE + 1u)

/* GSM codes of the extension table: 27000 + the code after the escape 0x1B. */
#define BLM_SMS_GSM_EXTENSION 27000u
/* Columns of chartable. */
#define BLM_SMS_COLUMN_GSM 0u

extern "C" {
/* GSM code, ISO-8859-1, ISO-8859-15, Unicode; 0 where none. */
#define BLM_SMS_CHARTABLE_ROWS 55
extern const uint16_t chartable[BLM_SMS_CHARTABLE_ROWS][4];
/* Inclusive ranges {first, last} with the same code in the GSM alphabet and the text modes;
 * "$" inside them is still translated. */
#define BLM_SMS_CHARNOTRANS_RANGES 5
extern const uint8_t charnotrans[BLM_SMS_CHARNOTRANS_RANGES][2];

/* The concatenation of the message being sent. */
typedef struct BLM_SMS_UDH {
    uint8_t iei; /* 0: concatenated, 8-bit reference */
    uint8_t iel; /* 3 */
    uint8_t reference;
    uint8_t parts;
    uint8_t sequence; /* of the part being encoded, from 1 */
    uint8_t ucs2;
} BLM_SMS_UDH;
extern BLM_SMS_UDH Pdu_UserDataHeader;

typedef struct BLM_SMS_DECODED {
    char *sender;    /* BLM_SMS_SENDER_SIZE bytes */
    char *timestamp; /* BLM_SMS_TIMESTAMP_SIZE bytes */
    uint8_t *body;   /* BLM_SMS_BODY_SIZE bytes */
    uint32_t mti;    /* 0 deliver, 1 submit */
    uint8_t concatenated;
    uint8_t reference;
    uint8_t parts;
    uint8_t partIndex;
    uint32_t bodyLength; /* bytes written for 7-bit bodies, octets for 8-bit and UCS-2 */
} BLM_SMS_DECODED;

/* Upper-case hexadecimal SMS-SUBMIT without service centre; length 0: a zero-terminated text
 * in the 7-bit alphabet (or UCS-2), else 8-bit data (or UCS-2). A PDU that does not fit in
 * size bytes is not written (the output is the empty text). Returns output. */
char *BLM_SMS_EncodePdu(char *output, uint32_t size, const char *destination, const uint8_t *text,
                        uint32_t length, uint32_t mode);
/* The user-data length field (possibly corrected), or -1 for a malformed PDU. */
int32_t BLM_SMS_DecodePdu(const char *pdu, char *sender, char *timestamp, uint8_t *body,
                          uint32_t mode);
int32_t BLM_SMS_DecodePdu_ex(const char *pdu, BLM_SMS_DECODED *decoded, uint32_t mode);

/* 1 when a character has no GSM 7-bit code; length 0 for a zero-terminated text. */
int BLM_SMS_IsUCS2Needed(const uint8_t *text, uint32_t length, uint32_t mode);

/* Splitting a long text: the first header, then one header per part (1 while a part is ready,
 * 0 after the last, when the record is cleared for the next message). */
void BLM_SMS_pdu_UDH_InitHeader(void);
uint32_t BLM_SMS_pdu_UDH_GetFirstHeader(const uint8_t *text, uint32_t length, uint32_t mode);
int BLM_SMS_pdu_UDH_GetNextHeader(const uint8_t *text, uint32_t length, uint32_t mode,
                                  uint32_t *offset);
/* Moves offset past the characters that fit entirely in octets. */
void BLM_SMS_pdu_GetNextMessageOffset(const uint8_t *text, uint32_t length, uint32_t *offset,
                                      uint32_t octets, uint32_t mode);

/* Packs a text as hexadecimal septets (with the header when udh asks for several parts);
 * the input bytes consumed. output needs 2 * 140 + 1 bytes. */
uint32_t ascii7topacked8(const uint8_t *text, char *output, uint32_t mode, uint32_t length,
                         uint32_t *septets);
uint32_t ascii7topacked8_withheader(const uint8_t *text, char *output, uint32_t mode,
                                    uint32_t length, uint32_t *septets, const BLM_SMS_UDH *udh);
/* Unpacks at most 160 septets, dropping the first skip; the bytes written before the zero.
 * output needs BLM_SMS_BODY_SIZE bytes. */
uint32_t packed8toascii7(const char *hex, uint8_t *output, uint32_t septets, uint32_t mode,
                         uint32_t skip);

/* One character from column to column; "?" for a text column, 0 for the GSM column when
 * there is none. */
uint32_t transcode(uint32_t code, uint32_t from, uint32_t to);
/* Swaps every pair of digits, after appending "F" to an odd count (room for it needed). */
char *byteswap(char *digits);
/* Two upper-case digits in a buffer shared by the process. */
const char *hexstr2(uint8_t byte);
int BLM_SMS_Test_Proc_WriteMessage(void);
}
