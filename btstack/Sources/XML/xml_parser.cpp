#include "xml_parser.h"

#include <cstdlib>
#include <cstring>

#include "ozl/ozl_assert.h"

namespace
{

const uint32_t token_max = XML_TOKEN_SIZE - 1;

enum State : uint8_t {
    text_state,
    after_lt,
    after_bang,
    after_bang_dash,
    comment,
    comment_dash,
    comment_dash_dash,
    tag_rest,
    element_name,
    attribute_name,
    after_attribute_name,
    after_equals,
    attribute_value
};

int no_element(XML_PARSER *, const char *)
{
    return 0;
}
int no_tag_end(XML_PARSER *)
{
    return 0;
}
int no_attribute(XML_PARSER *, const char *, const char *)
{
    return 0;
}
int no_text(XML_PARSER *, const char *)
{
    return 0;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void clear(XML_PARSER *p)
{
    p->length = 0;
    p->token[0] = 0;
}

void append(XML_PARSER *p, char c, uint32_t limit = token_max)
{
    if (p->length < limit) {
        p->token[p->length++] = c;
        p->token[p->length] = 0;
    }
}

int flush_text(XML_PARSER *p)
{
    if (p->state != text_state || p->length == 0)
        return 0;
    const int r = p->text(p, p->token);
    clear(p);
    return r;
}

// The value of the attribute in the token, after its name's separator.
int deliver_attribute(XML_PARSER *p)
{
    const char *value = p->token + std::strlen(p->token) + 1;
    const int r = p->attribute(p, p->token, value);
    clear(p);
    return r;
}

int deliver_bare_attribute(XML_PARSER *p)
{
    if (p->length == 0)
        return 0;
    const int r = p->attribute(p, p->token, nullptr);
    clear(p);
    return r;
}

int deliver_name(XML_PARSER *p)
{
    const int r = p->elementName(p, p->token);
    clear(p);
    return r;
}

// One character in the current state; *consumed false to hand it to the next state.
int step(XML_PARSER *p, char c, bool *consumed)
{
    *consumed = true;
    switch (p->state) {
    case text_state:
        if (c == '<') {
            p->state = after_lt;
        } else {
            append(p, c);
            p->skipWhitespace = 1;
        }
        return 0;
    case after_lt:
        if (c == '!') {
            p->state = after_bang;
            return 0;
        }
        clear(p);
        p->processingInstruction = c == '?';
        p->closing = c == '/';
        p->state = element_name;
        *consumed = c == '?' || c == '/';
        return 0;
    case after_bang:
        p->state = c == '-' ? after_bang_dash : text_state;
        return 0;
    case after_bang_dash:
        p->state = c == '-' ? comment : text_state;
        return 0;
    case comment:
        p->state = c == '-' ? comment_dash : comment;
        return 0;
    case comment_dash:
        p->state = c == '-' ? comment_dash_dash : comment;
        return 0;
    case comment_dash_dash:
        if (c == '>') {
            p->state = text_state;
            p->skipWhitespace = 1;
        } else {
            p->state = comment;
        }
        return 0;
    case tag_rest:
        if (c == '>') {
            p->closing = p->previous == '/';
            p->skipWhitespace = 1;
            p->state = text_state;
            return p->tagEnd(p);
        }
        return 0;
    case element_name:
        if (is_space(c)) {
            p->skipWhitespace = 1;
            p->state = attribute_name;
            return deliver_name(p);
        }
        if (c == '/' || c == '>') {
            *consumed = false;
            p->state = tag_rest;
            return deliver_name(p);
        }
        if (c == '?' && p->processingInstruction) {
            p->state = tag_rest;
            return deliver_name(p);
        }
        append(p, c);
        return 0;
    case attribute_name:
        if (c == '?' && p->processingInstruction && p->length == 0) {
            p->state = tag_rest;
        } else if (is_space(c)) {
            p->skipWhitespace = 1;
            p->state = after_attribute_name;
        } else if (c == '=') {
            *consumed = false;
            p->state = after_attribute_name;
        } else if (c == '/' || c == '>') {
            *consumed = false;
            p->state = tag_rest;
            return deliver_bare_attribute(p);
        } else {
            append(p, c, XML_ATTRIBUTE_NAME_MAX);
        }
        return 0;
    case after_attribute_name:
        if (c == '=') {
            p->skipWhitespace = 1;
            p->state = after_equals;
            return 0;
        }
        *consumed = false;
        p->state = attribute_name;
        return deliver_bare_attribute(p);
    case after_equals:
        p->quote = c == '"' || c == '\'' ? static_cast<uint8_t>(c) : 0;
        *consumed = p->quote != 0;
        // The separator between name and value; the name never fills the token.
        p->token[p->length++] = 0;
        p->token[p->length] = 0;
        p->state = attribute_value;
        return 0;
    default: // attribute_value
        if (p->quote != 0 ? c == static_cast<char>(p->quote) : is_space(c)) {
            p->state = attribute_name;
            return deliver_attribute(p);
        }
        if (p->quote == 0 && (c == '/' || c == '>')) {
            *consumed = false;
            p->state = tag_rest;
            return deliver_attribute(p);
        }
        append(p, c);
        return 0;
    }
}

} // namespace

extern "C" {

uint32_t XML_MemModuleId;

void *xml_malloc(size_t size)
{
    XML_MemModuleId = 0;
    return std::malloc(size);
}

void xml_free(void *p)
{
    std::free(p);
}

XML_PARSER *xml_parser_new(size_t userSize)
{
    auto *ctx = static_cast<XML_PARSER *>(xml_malloc(sizeof(XML_PARSER) + userSize));
    OZL_ASSERT(ctx != nullptr);
    std::memset(ctx, 0, sizeof(XML_PARSER) + userSize);
    ctx->block = ctx;
    ctx->elementName = no_element;
    ctx->tagEnd = no_tag_end;
    ctx->attribute = no_attribute;
    ctx->text = no_text;
    ctx->userData = userSize > 0 ? ctx + 1 : nullptr;
    ctx->skipWhitespace = 1;
    return ctx;
}

void xml_parser_destroy(XML_PARSER *ctx)
{
    OZL_ASSERT(ctx != nullptr);
    xml_free(ctx->block);
}

int xml_parser_process(XML_PARSER *ctx, const char *text)
{
    int result = 0;
    for (; *text != 0 && result == 0; ++text) {
        const char c = *text;
        if ((ctx->skipWhitespace && !ctx->keepWhitespace && is_space(c)) || c == '<' ||
            ctx->length >= token_max)
            result = flush_text(ctx);
        if (result != 0)
            break;
        if (ctx->skipWhitespace && is_space(c)) {
            ctx->previous = static_cast<uint8_t>(c);
            continue;
        }
        ctx->skipWhitespace = 0;
        bool consumed = false;
        while (!consumed && result == 0)
            result = step(ctx, c, &consumed);
        ctx->previous = static_cast<uint8_t>(c);
    }
    if (result != 0) {
        flush_text(ctx);
        return result;
    }
    return 0;
}

} // extern "C"
