/*
 * Connects the shared state machine to the parser context: the machine decides where tokens begin
 * and end, and the operations here collect them in one fixed buffer and hand them to the
 * callbacks. Callers create a context, replace the callbacks they need, feed text in one or more
 * calls and then destroy it. The buffer is reused after each delivery, so a callback must copy
 * what it wants to keep.
 */
#include "xml_parser.h"

#include <cstdlib>
#include <cstring>

#include "ozl/ozl_assert.h"
#include "xml_machine.h"

namespace
{

using xml_machine::is_space;

// The last byte of the buffer is kept for the terminating zero.
const uint32_t token_max = XML_TOKEN_SIZE - 1;

// This and the next three stand in for callbacks that were not set, so the parser can call them
// without a null check.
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

struct Ops {
    static void clear(XML_PARSER *p)
    {
        p->length = 0;
        p->token[0] = 0;
    }
    static void append_up_to(XML_PARSER *p, char c, uint32_t limit)
    {
        // Characters beyond the limit are dropped, and the token stays zero-terminated after each
        // one added.
        if (p->length < limit) {
            p->token[p->length++] = c;
            p->token[p->length] = 0;
        }
    }
    static void append(XML_PARSER *p, char c) { append_up_to(p, c, token_max); }
    static void append_name(XML_PARSER *p, char c) { append_up_to(p, c, XML_ATTRIBUTE_NAME_MAX); }
    static uint32_t length(const XML_PARSER *p) { return p->length; }
    static bool full(const XML_PARSER *p) { return p->length >= token_max; }
    // The separator between name and value; the name never fills the token.
    static void separate(XML_PARSER *p)
    {
        // Names stop at 997 characters, so the separator brings the length to 998 at most and one
        // value character still fits.
        p->token[p->length++] = 0;
        p->token[p->length] = 0;
    }
    static int flush_text(XML_PARSER *p, char c)
    {
        // The feed loop calls this in any state. Outside text the token is part of a tag and must
        // wait for its own callback.
        if (p->state != xml_machine::text_state || p->length == 0)
            return 0;
        // With keepWhitespace set, a space does not end the text, but a full token still has to go
        // out.
        if (p->keepWhitespace && is_space(c) && !full(p))
            return 0;
        const int r = p->text(p, p->token);
        clear(p);
        return r;
    }
    static int element(XML_PARSER *p)
    {
        const int r = p->elementName(p, p->token);
        clear(p);
        return r;
    }
    static int tag_end(XML_PARSER *p) { return p->tagEnd(p); }
    static int value(XML_PARSER *p)
    {
        // The name ends at the separator, so the value begins one byte behind it. An empty value
        // is an empty string, unlike the null of a bare attribute.
        const int r = p->attribute(p, p->token, p->token + std::strlen(p->token) + 1);
        clear(p);
        return r;
    }
    static int bare(XML_PARSER *p)
    {
        const int r = p->attribute(p, p->token, nullptr);
        clear(p);
        return r;
    }
};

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
    // Zero is also the machine's text state and an empty token, so the context is ready to be fed.
    std::memset(ctx, 0, sizeof(XML_PARSER) + userSize);
    ctx->block = ctx;
    ctx->elementName = no_element;
    ctx->tagEnd = no_tag_end;
    ctx->attribute = no_attribute;
    ctx->text = no_text;
    // The user area lies directly behind the context in the same block and is freed with it.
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
    return xml_machine::feed<Ops>(ctx, text);
}

} // extern "C"
