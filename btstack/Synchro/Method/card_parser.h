/* Streaming vCard (versit) parser: text fed in pieces of any size; each property reaches the
 * property handler with its name and type strings, then its value the data handler. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ketl/ketl_charset.h"

/* Parser kind that switches parsing off. */
#define CARD_KIND_OFF 9u
/* Type strings handed to the property handler at most; further parameters are dropped. */
#define CARD_MAX_TYPES 10u
#define CARD_SOURCE_NAME_SIZE 49u

extern "C" {
struct CARD_PARSER;

/* Non-zero accepts the property. */
typedef int (*CARD_PROP_HANDLER)(struct CARD_PARSER *parser, const char *name, const char **types,
                                 uint32_t count);
/* Value bytes; called once more with null bytes and a count of 0 at the end of the value. */
typedef void (*CARD_DATA_HANDLER)(struct CARD_PARSER *parser, const uint8_t *bytes,
                                  uint32_t *count);

/* The caller's user record begins so; CARD_Parse fills the source name. */
typedef struct CARD_USER_DATA {
    uint32_t words[4];
    char sourceName[CARD_SOURCE_NAME_SIZE];
} CARD_USER_DATA;

typedef struct CARD_PARAM {
    uint32_t name; /* offset in the text buffer */
    int32_t value; /* offset, -1 for a parameter without value */
} CARD_PARAM;

typedef struct CARD_PARSER {
    uint8_t lineStart;
    uint8_t continuation; /* folded line or quoted-printable soft break pending */
    uint8_t folding;
    uint8_t pendingCount;
    uint8_t pending[3];
    uint8_t *text;
    uint32_t capacity;
    uint32_t length;
    uint32_t state; /* 0 name .. 5 value */
    uint8_t skipBlanks;
    CARD_PARAM *params;
    uint32_t paramCount;
    uint8_t escape;
    uint8_t valueBegins;
    CARD_USER_DATA *userData;
    uint32_t kind;
    CARD_PROP_HANDLER propHandler;
    CARD_DATA_HANDLER dataHandler;
    KETL_CHARSET_DECODER decoder; /* set by the handlers */
    uint8_t charset;              /* code from CHARSET, 0 none */
    uint8_t encoding;             /* code from ENCODING, 0 none */
    uint32_t reserved;
} CARD_PARSER;

extern const char CARD_ParserVersion[];

/* Null when memory is short. Null is allowed for Free. */
CARD_PARSER *CARD_ParserCreate(void);
void CARD_ParserFree(CARD_PARSER *parser);
/* Creates a parser when none is given; stores the kind and clears both handlers. */
CARD_PARSER *CARD_Alloc_Parser(CARD_PARSER *parser, uint32_t kind);
void CARD_ParserEnableFolding(CARD_PARSER *parser, int on);
void CARD_SetUserData(CARD_PARSER *parser, CARD_USER_DATA *user);
CARD_USER_DATA *CARD_GetUserData(CARD_PARSER *parser);
void CARD_SetPropHandler(CARD_PARSER *parser, CARD_PROP_HANDLER handler);
void CARD_SetDataHandler(CARD_PARSER *parser, CARD_DATA_HANDLER handler);

/* 1, or 0 when the parse stopped (a separator where a parameter value should start, or memory
 * exhausted). final ends the last property. */
int CARD_Parse(CARD_PARSER *parser, uint32_t length, const uint8_t *data, const char *source,
               int final);
/* Ends the input, frees the parser. */
void CARD_Release_Parser(void *context, CARD_PARSER *parser);
}
