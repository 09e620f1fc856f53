/* The stack's streaming XML parser: tags, attributes (quoted or not), comments and processing
 * instructions through four callbacks, text word by word; not validating. Entities are left to
 * xml_parser_parseHtml. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define XML_TOKEN_SIZE 1000u
/* Characters of an attribute name kept, so that its separator and value still fit. */
#define XML_ATTRIBUTE_NAME_MAX 997u

extern "C" {
struct XML_PARSER;

/* Each returns 0 to go on; another value stops the parse and is its result. */
typedef int (*XML_ELEMENT_CB)(struct XML_PARSER *ctx, const char *name);
typedef int (*XML_TAG_END_CB)(struct XML_PARSER *ctx);
typedef int (*XML_ATTRIBUTE_CB)(struct XML_PARSER *ctx, const char *name,
                                const char *value /* null: written without value */);
typedef int (*XML_TEXT_CB)(struct XML_PARSER *ctx, const char *text);
/* Writes the encoding of a code point into out (at least 8 bytes); the bytes written. */
typedef uint32_t (*XML_CODE_POINT_CB)(uint32_t codePoint, uint8_t *out);

typedef struct XML_PARSER {
    void *block; /* what destroy frees */
    XML_ELEMENT_CB elementName;
    XML_TAG_END_CB tagEnd;
    XML_ATTRIBUTE_CB attribute;
    XML_TEXT_CB text;
    uint8_t processingInstruction; /* "?" followed the "<" */
    uint8_t closing;               /* "/" followed the "<", or came before the ">" */
    void *userData;                /* the user area, null when its size is 0 */
    uint8_t state;
    uint8_t skipWhitespace;
    uint8_t keepWhitespace;
    uint8_t quote;
    uint8_t previous;
    char token[XML_TOKEN_SIZE];
    uint32_t length;
} XML_PARSER;

extern uint32_t XML_MemModuleId;
void *xml_malloc(size_t size);
void xml_free(void *p);

/* A context with a zeroed user area of userSize bytes; out of memory ends the process. */
XML_PARSER *xml_parser_new(size_t userSize);
void xml_parser_destroy(XML_PARSER *ctx);
/* 0 when the zero-terminated text was consumed, or the first non-zero callback result. State
 * carries over: a document may come in pieces (a word cut by a piece is kept whole). */
int xml_parser_process(XML_PARSER *ctx, const char *text);
/* Copies source while decoding entities, zero-terminated within destinationSize; a null
 * callback writes ASCII and "?" for the rest. */
void xml_parser_parseHtml(char *destination, const char *source, size_t destinationSize,
                          XML_CODE_POINT_CB codePoint);
}
