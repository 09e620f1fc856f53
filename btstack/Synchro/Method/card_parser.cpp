/*
 * Turns vCard text into handler calls: the property with its name and types, then its value and an
 * end call. CARD_Parse hands bytes to feed, which holds back a line feed until the next byte shows
 * whether the line goes on, and passes the rest to machine, where the state decides how a byte is
 * read. Names, parameters and the value take turns in one growing buffer, so a handler must not
 * keep the strings it is given. Set the handlers after CARD_Alloc_Parser, which clears them.
 */
#include "card_parser.h"

#include <strings.h>

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_vcommon.h"

namespace
{

const uint32_t grow_step = 128;
const uint32_t keep_limit = 1024; // a buffer above this is given back at the end of a line

enum State : uint32_t {
    name_state,
    before_param_name,
    param_name,
    before_param_value,
    param_value,
    value_state
};

bool is_blank(uint8_t b)
{
    return b == ' ' || b == '\t';
}

bool ignored_in_params(uint8_t b)
{
    return b == '"' || is_blank(b);
}

// Makes the parser ready for the next property name. A buffer up to keep_limit stays for reuse.
// The decoder is left as it is, so a handler that sets it must also clear it.
void reset_line(CARD_PARSER *p)
{
    p->state = name_state;
    p->length = 0;
    if (p->capacity > keep_limit) {
        std::free(p->text);
        p->text = nullptr;
        p->capacity = 0;
    }
    p->skipBlanks = 1;
    p->paramCount = 0;
    p->escape = 0;
    p->valueBegins = 0;
    p->pendingCount = 0;
}

// Stores one byte, growing a full buffer by grow_step. When that fails the buffer is freed and
// both sizes become 0, so text, length and capacity still agree.
bool append(CARD_PARSER *p, uint8_t b)
{
    if (p->length == p->capacity) {
        auto *grown = static_cast<uint8_t *>(std::realloc(p->text, p->length + grow_step));
        if (grown == nullptr) {
            std::free(p->text);
            p->text = nullptr;
            p->length = p->capacity = 0;
            return false;
        }
        p->text = grown;
        p->capacity = p->length + grow_step;
    }
    p->text[p->length++] = b;
    return true;
}

bool open_param(CARD_PARSER *p)
{
    if (p->paramCount % 8 == 0) {
        auto *grown = static_cast<CARD_PARAM *>(
            std::realloc(p->params, (p->paramCount + 8) * sizeof(CARD_PARAM)));
        if (grown == nullptr)
            return false;
        p->params = grown;
    }
    // Offsets are kept, not pointers, because append may move the buffer. For TEL;TYPE=HOME,WORK
    // the buffer holds TEL, TYPE, HOME and WORK at 0, 4, 9 and 14, each ended by a zero, and the
    // entries are {4, 9} and {14, -1}.
    p->params[p->paramCount++] = {p->length, -1};
    return true;
}

// The property's CHARSET value: the first of the charset names that starts it.
void take_charset(CARD_PARSER *p, const char *value)
{
    for (uint32_t i = 0; i <= VOCA_CHARSET_LAST_CHARSET; ++i)
        if (strncasecmp(value, VOCA_CHARSET[i], std::strlen(VOCA_CHARSET[i])) == 0) {
            p->charset = static_cast<uint8_t>(BLM_VCommon_CharsetCode(i));
            return;
        }
}

// Finds a name anywhere in the value, but in upper case only. QUOTED-PRINTABLE gives code 1 and
// BASE64 code 3; without a match the encoding stays 0.
void take_encoding(CARD_PARSER *p, const char *value)
{
    for (uint32_t i : {10u, 11u, 12u})
        if (std::strstr(value, VOCA_CHARSET[i]) != nullptr) {
            p->encoding = static_cast<uint8_t>(BLM_VCommon_CharsetCode(i));
            return;
        }
}

// Accepts TYPE in any case and also its beginnings: T, ty and TYP pass, TYPES does not.
bool is_type_name(const char *name)
{
    const size_t n = std::strlen(name);
    return n <= 4 && strncasecmp(name, "TYPE", n) == 0;
}

// The colon after the name and parameters: hand the property over. False when memory ran
// out; a declined property resets the line.
bool end_of_parameters(CARD_PARSER *p)
{
    bool accepted = true;
    if (p->propHandler != nullptr) {
        // Ends the last string. This comes before text is taken, since growing may move the
        // buffer.
        if (!append(p, 0))
            return false;
        const char *text = reinterpret_cast<const char *>(p->text);
        const char *types[CARD_MAX_TYPES];
        uint32_t count = 0;
        const bool typed_property = std::strcmp(text, "TEL") == 0 ||
                                    std::strcmp(text, "ADR") == 0 ||
                                    std::strcmp(text, "LABEL") == 0;
        p->charset = p->encoding = 0;
        p->reserved = 0;
        for (uint32_t i = 0; i < p->paramCount; ++i) {
            const char *name = text + p->params[i].name;
            const char *value = p->params[i].value < 0 ? nullptr : text + p->params[i].value;
            const char *type = name;
            if (std::strcmp(name, "CHARSET") == 0) {
                if (value != nullptr)
                    take_charset(p, value);
                continue;
            }
            if (std::strcmp(name, "ENCODING") == 0) {
                if (value != nullptr)
                    take_encoding(p, value);
                continue;
            }
            if (std::strcmp(name, "LANG") == 0)
                continue;
            // A TYPE value counts only for TEL, ADR and LABEL. Other parameters are passed on by
            // name, so HOME in TEL;HOME is a type too.
            if (value != nullptr && is_type_name(name)) {
                if (!typed_property)
                    continue;
                type = value;
            }
            if (count < CARD_MAX_TYPES)
                types[count++] = type;
        }
        accepted = p->propHandler(p, text, types, count) != 0;
        p->paramCount = 0;
    }
    if (!accepted) {
        reset_line(p);
        return true;
    }
    p->length = 0;
    p->paramCount = 0;
    p->state = value_state;
    p->valueBegins = 1;
    return true;
}

// The whole value goes out in one call, then a null call marks its end. A value of blanks alone
// gives just the end call.
void end_of_value(CARD_PARSER *p)
{
    if (p->dataHandler != nullptr) {
        if (p->length > 0) {
            uint32_t n = p->length;
            p->dataHandler(p, p->text, &n);
        }
        uint32_t zero = 0;
        p->dataHandler(p, nullptr, &zero);
    }
    reset_line(p);
}

bool value_byte(CARD_PARSER *p, uint8_t b)
{
    if (p->skipBlanks && is_blank(b))
        return true;
    p->skipBlanks = 0;
    return p->dataHandler == nullptr || append(p, b);
}

// State 5. Quoted-printable: an "=" and blanks after it are held until the line feed that
// makes them a soft break, or given back.
bool in_value(CARD_PARSER *p, uint8_t b)
{
    if (b == '\r')
        return true;
    const bool qp = p->decoder == KETL_Charset_DecodeQuotedPrintable;
    if (qp && p->pendingCount > 0) {
        if (b == '\n') {
            p->pendingCount = 0;
            p->continuation = 1;
            return true;
        }
        // There is room for the "=" and two blanks. A third blank, or another byte that is no line
        // feed, gives the held bytes back in order, so a=3D reaches the data handler undecoded.
        if (is_blank(b) && p->pendingCount < sizeof p->pending) {
            p->pending[p->pendingCount++] = b;
            return true;
        }
        for (uint8_t i = 0; i < p->pendingCount; ++i)
            if (!value_byte(p, p->pending[i]))
                return false;
        p->pendingCount = 0;
    }
    if (qp && b == '=') {
        p->pending[p->pendingCount++] = b;
        return true;
    }
    if (b == '\n') {
        end_of_value(p);
        return true;
    }
    return value_byte(p, b);
}

// One byte through the property machine; false stops the parse.
bool machine(CARD_PARSER *p, uint8_t b)
{
    switch (p->state) {
    case name_state:
        if (p->length == 0 && b != '\n')
            return append(p, b);
        if (b == '\n')
            reset_line(p);
        else if (b == ':')
            return end_of_parameters(p);
        else if (b == ';') {
            if (!append(p, 0))
                return false;
            p->state = before_param_name;
        } else if (b != '\r')
            return append(p, b);
        return true;
    case before_param_name:
        if (ignored_in_params(b))
            return true;
        if (b == ':')
            return end_of_parameters(p);
        if (b == '\n')
            reset_line(p);
        else {
            if (!open_param(p) || !append(p, b))
                return false;
            p->state = param_name;
        }
        return true;
    case param_name:
        if (b == '\n')
            reset_line(p);
        else if (ignored_in_params(b))
            return true;
        else if (b == ',' || b == ';') {
            if (!append(p, 0))
                return false;
            p->state = before_param_name;
        } else if (b == ':')
            return end_of_parameters(p);
        else if (b == '=') {
            if (!append(p, 0))
                return false;
            p->state = before_param_value;
        } else
            return append(p, b);
        return true;
    case before_param_value:
        // A missing value stops the whole parse, as in X;A=;B:1. The line is reset first, so a
        // later CARD_Parse begins with a name.
        if (b == ':' || b == ';' || b == '\n') {
            reset_line(p);
            return false;
        }
        if (ignored_in_params(b))
            return true;
        p->params[p->paramCount - 1].value = static_cast<int32_t>(p->length);
        p->state = param_value;
        return append(p, b);
    case param_value:
        if (b == '\n')
            reset_line(p);
        else if (ignored_in_params(b))
            return true;
        else if (b == ':')
            return end_of_parameters(p);
        else if ((b == ',' || b == ';') && !p->escape) {
            // A comma ends a parameter just as a semicolon does, so TYPE=HOME,WORK opens a second
            // entry named WORK.
            if (!append(p, 0))
                return false;
            p->state = before_param_name;
        } else if (b == '\\' && !p->escape)
            p->escape = 1;
        else {
            // A separator after a backslash is stored and the backslash is not, so a\,b becomes
            // a,b. A colon ends the parameters even then.
            p->escape = 0;
            return append(p, b);
        }
        return true;
    default:
        return in_value(p, b);
    }
}

// The byte after a held line feed, at the start of a line.
bool line_start_byte(CARD_PARSER *p, uint8_t b)
{
    p->lineStart = 0;
    if (p->continuation) { // a soft break: the line feed is gone, a leading blank with it
        p->continuation = 0;
        return is_blank(b) || machine(p, b);
    }
    if (p->folding && is_blank(b))
        return true; // folded: the held line feed is dropped with the blank
    // The line is not continued, so the held line feed goes first: it ends the value or drops an
    // unfinished property before the new line's first byte is read.
    return machine(p, '\n') && machine(p, b);
}

bool feed(CARD_PARSER *p, uint8_t b)
{
    // Tested first, so that a line end right after the colon resets the line without calling the
    // data handler.
    if (p->valueBegins && p->state == value_state) {
        if (b == '\r' || b == '\n') { // an empty value
            reset_line(p);
            p->lineStart = b == '\n';
            return true;
        }
        p->valueBegins = 0;
    }
    if (p->lineStart) {
        if (b == '\n')
            return true;
        return line_start_byte(p, b);
    }
    if (b == '\n') {
        if (p->state == value_state && p->pendingCount > 0 &&
            p->decoder == KETL_Charset_DecodeQuotedPrintable)
            machine(p, b); // the soft break takes the line feed
        // Held because only the next byte shows whether a folded line follows. That byte may come
        // with a later CARD_Parse call, so the flag lives in the parser.
        p->lineStart = 1;
        return true;
    }
    return machine(p, b);
}

} // namespace

extern "C" {

const char CARD_ParserVersion[] = "1.0";

CARD_PARSER *CARD_ParserCreate(void)
{
    auto *p = static_cast<CARD_PARSER *>(std::calloc(1, sizeof(CARD_PARSER)));
    if (p != nullptr) {
        p->lineStart = 1;
        p->skipBlanks = 1;
    }
    return p;
}

void CARD_ParserFree(CARD_PARSER *parser)
{
    if (parser == nullptr)
        return;
    std::free(parser->text);
    std::free(parser->params);
    std::free(parser);
}

// A parser passed in keeps its user data, folding setting and any unfinished line.
CARD_PARSER *CARD_Alloc_Parser(CARD_PARSER *parser, uint32_t kind)
{
    if (parser == nullptr)
        parser = CARD_ParserCreate();
    if (!AZURN_CHECK(parser != nullptr, "parser!=NULL"))
        return nullptr;
    parser->kind = kind;
    parser->propHandler = nullptr;
    parser->dataHandler = nullptr;
    return parser;
}

void CARD_ParserEnableFolding(CARD_PARSER *parser, int on)
{
    parser->folding = on != 0;
}

// The record stays the caller's: CARD_ParserFree does not free it, and CARD_Parse writes the
// source name into it, so it must outlive the parsing.
void CARD_SetUserData(CARD_PARSER *parser, CARD_USER_DATA *user)
{
    parser->userData = user;
}

CARD_USER_DATA *CARD_GetUserData(CARD_PARSER *parser)
{
    return parser->userData;
}

void CARD_SetPropHandler(CARD_PARSER *parser, CARD_PROP_HANDLER handler)
{
    parser->propHandler = handler;
}

void CARD_SetDataHandler(CARD_PARSER *parser, CARD_DATA_HANDLER handler)
{
    parser->dataHandler = handler;
}

int CARD_Parse(CARD_PARSER *parser, uint32_t length, const uint8_t *data, const char *source,
               int final)
{
    if (parser == nullptr)
        return 0;
    if (source != nullptr && parser->userData != nullptr) {
        std::strncpy(parser->userData->sourceName, source, CARD_SOURCE_NAME_SIZE - 1);
        parser->userData->sourceName[CARD_SOURCE_NAME_SIZE - 1] = 0;
    }
    if (parser->kind == CARD_KIND_OFF)
        return 1;
    if (data != nullptr) {
        // One zero at the end of a piece is taken as a string terminator and left out.
        if (length > 0 && data[length - 1] == 0)
            --length;
        for (uint32_t i = 0; i < length; ++i)
            if (!feed(parser, data[i]))
                return 0;
    }
    if (final) {
        // The line feed given to machine below also stands for one still held, so it is delivered
        // once.
        parser->lineStart = 0;
        parser->continuation = 0;
        if (!machine(parser, '\n'))
            return 0;
        parser->lineStart = 1;
    }
    return 1;
}

void CARD_Release_Parser(void *context, CARD_PARSER *parser)
{
    (void)context;
    // This may still call the handlers for the last property, so the user data must be valid until
    // here. A null parser is accepted by both calls.
    CARD_Parse(parser, 0, nullptr, nullptr, 1);
    CARD_ParserFree(parser);
    OZL_LOG(rt_post, SUP_LOG_INFO, "BtP_Release_Parser Done.");
}

} // extern "C"
