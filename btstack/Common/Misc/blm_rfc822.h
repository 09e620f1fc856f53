/* Streaming decoder of Internet mail messages: headers (with encoded words decoded), the
 * content type and its parameters, and transfer-decoded body lines, through callbacks; a nested
 * decoder for each part of a multipart body. Beside it: base64 and quoted-printable encoders. */
#pragma once

#include <stdint.h>

/* Error states of a decoder. */
#define RFC822_OK 0u
#define RFC822_SYNTAX_ERROR 254u
#define RFC822_OUT_OF_MEMORY 255u
/* Parts nested deeper than this are ignored. */
#define RFC822_MAX_NESTING 8u

extern "C" {
/* Each entry may be null. */
typedef struct RFC822_CALLBACKS {
    int (*partOpened)(void *user); /* the part identifier of a new decoder */
    void (*header)(void *user, int part, const char *name, const char *value, uint32_t length);
    void (*contentType)(void *user, int part, const char *type);
    void (*parameter)(void *user, int part, const char *name, const char *value, uint32_t length);
    void (*headersComplete)(void *user, int part, uint32_t flags);
    void (*bodyData)(void *user, int part, const uint8_t *bytes, uint32_t length);
    void (*partClosed)(void *user, int part);
} RFC822_CALLBACKS;

/* Decodes a zero-terminated line in place; its new length. */
typedef uint32_t (*RFC822_FILTER)(char *line);

struct RFC822_DECODER;
typedef void (*RFC822_BODY_PROCESSOR)(struct RFC822_DECODER *decoder, char *line, uint32_t length);

/* Scanner flags. */
#define RFC822_IN_HEADERS 0x0001u
#define RFC822_READING_NAME 0x0002u
#define RFC822_LINE_END 0x0004u
#define RFC822_SKIP_BLANKS 0x0008u
#define RFC822_IN_QUOTES 0x0010u
#define RFC822_COMMENT_SHIFT 5
#define RFC822_COMMENT_MAX 31u

typedef struct RFC822_DECODER {
    struct RFC822_DECODER *part; /* decoder of the current part of a multipart body */
    int32_t number;
    int32_t partId;
    uint16_t flags;
    uint8_t error;
    uint32_t capacity;
    uint32_t valueOffset;
    uint32_t length;
    char *line; /* always zero-terminated at length */
    char *boundary;
    RFC822_BODY_PROCESSOR body;
    RFC822_FILTER filter;
    const RFC822_CALLBACKS *cb;
    void *user;
    uint32_t depth; /* 0 for a message, parent's + 1 for a part */
} RFC822_DECODER;

/* Null when memory is short. */
RFC822_DECODER *rfc822_open(const RFC822_CALLBACKS *cb, void *user);
/* Bytes consumed: all, or up to and including the byte of a syntax error. */
uint32_t rfc822_parse(RFC822_DECODER *decoder, const uint8_t *bytes, uint32_t length);
void rfc822_reset(RFC822_DECODER *decoder);
void rfc822_close(RFC822_DECODER *decoder);

/* A new text (freed by the caller) with every encoded word decoded into UTF-8. */
char *rfc2047_decode_mime_header(const char *text, uint32_t *length);

uint32_t base64_filter(char *line);
uint32_t quoted_printable_filter(char *line);
uint32_t b64decode(const char *text, uint8_t *destination);
/* destination needs 4 * ceil(length / 3) + 1 bytes (3 more for rfc822_encode_b64). */
void b64encode(const uint8_t *bytes, uint32_t length, char *destination);
uint32_t rfc822_encode_b64(const uint8_t *bytes, uint32_t length, char *destination);
/* The input bytes encoded; the output ends with "=" CR LF and a zero. */
uint32_t rfc822_encode_qp(const uint8_t *bytes, uint32_t length, char *destination, uint32_t size);
}
