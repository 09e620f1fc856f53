/* The compact XML scanner: the states and callbacks of the stack's XML parser over one 64-byte
 * token shared by every scanner context of the process (one scanner at a time). Text comes
 * word by word, each word followed by a single blank when whitespace ended it. */
#pragma once

#include <stdint.h>

#define BLM_UTILITY_XML_TOKEN_SIZE 64u

extern "C" {
struct BLM_UTILITY_XML_CTX;

/* Each returns 0 to go on; another value stops the scan and is its result. */
typedef int (*BLM_UTILITY_XML_ELEMENT_CB)(struct BLM_UTILITY_XML_CTX *ctx, const char *name);
typedef int (*BLM_UTILITY_XML_TAG_END_CB)(struct BLM_UTILITY_XML_CTX *ctx);
typedef int (*BLM_UTILITY_XML_ATTRIBUTE_CB)(struct BLM_UTILITY_XML_CTX *ctx, const char *name,
                                            const char *value /* null: without value */);
typedef int (*BLM_UTILITY_XML_TEXT_CB)(struct BLM_UTILITY_XML_CTX *ctx, const char *text,
                                       uint32_t length);

typedef struct BLM_UTILITY_XML_CTX {
    uint32_t state;
    uint8_t skipWhitespace;
    uint8_t processingInstruction;
    uint8_t closing;
    const char *attributeName;  /* into the token */
    const char *attributeValue; /* into the token, past the name's separator */
    uint8_t quote;
    uint8_t previous;
    BLM_UTILITY_XML_ELEMENT_CB elementName;
    BLM_UTILITY_XML_TAG_END_CB tagEnd;
    BLM_UTILITY_XML_ATTRIBUTE_CB attribute;
    BLM_UTILITY_XML_TEXT_CB text;
} BLM_UTILITY_XML_CTX;

/* State 0, flags and pointers cleared, whitespace skipped, the shared token emptied; the
 * callbacks are left as the caller set them. */
void BLM_Utility_XML_Init_context(BLM_UTILITY_XML_CTX *ctx);
/* 0 when the zero-terminated text was consumed, else the first non-zero callback result. Null
 * callbacks do nothing. */
int BLM_Utility_XML_Parse(BLM_UTILITY_XML_CTX *ctx, const char *text);
}
