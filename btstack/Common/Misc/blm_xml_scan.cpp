/*
 * Feeds XML text to the state machine of xml_machine.h and passes element names, attributes and
 * text to the callbacks set in the context. Ops gathers characters in one token buffer, hands them
 * over and then clears it, so callbacks must copy what they want to keep. That buffer belongs to
 * the file and not to the context: two documents cannot be parsed in turns, and
 * BLM_Utility_XML_Init_context must run before each new one.
 */
#include "blm_xml_scan.h"

#include "xml_machine.h"

namespace
{

const uint32_t token_max = BLM_UTILITY_XML_TOKEN_SIZE - 1;
// An attribute name leaves room for its separator and a value character.
const uint32_t name_max = token_max - 2;

char token[BLM_UTILITY_XML_TOKEN_SIZE];
uint32_t token_length;

struct Ops {
    static void clear(BLM_UTILITY_XML_CTX *)
    {
        token_length = 0;
        token[0] = 0;
    }
    static void append_up_to(char c, uint32_t limit)
    {
        // Characters beyond the limit are dropped, and the token stays terminated.
        if (token_length < limit) {
            token[token_length++] = c;
            token[token_length] = 0;
        }
    }
    static void append(BLM_UTILITY_XML_CTX *, char c) { append_up_to(c, token_max); }
    static void append_name(BLM_UTILITY_XML_CTX *, char c) { append_up_to(c, name_max); }
    static uint32_t length(const BLM_UTILITY_XML_CTX *) { return token_length; }
    static bool full(const BLM_UTILITY_XML_CTX *) { return token_length >= token_max; }
    static void separate(BLM_UTILITY_XML_CTX *p)
    {
        // Name and value share the buffer: after id the zero is at index 2 and the value starts at
        // 3. The limit name_max guarantees room for both zeros written here.
        token[token_length++] = 0;
        token[token_length] = 0;
        p->attributeName = token;
        p->attributeValue = token + token_length;
    }
    static int text(BLM_UTILITY_XML_CTX *p, const char *t, uint32_t n)
    {
        return p->text != nullptr ? p->text(p, t, n) : 0;
    }
    static int flush_text(BLM_UTILITY_XML_CTX *p, char c)
    {
        if (p->state != xml_machine::text_state || token_length == 0)
            return 0;
        int r = text(p, token, token_length);
        clear(p);
        // The whitespace that ended a run of text is reported as a single space, unless the text
        // callback has already returned non-zero.
        if (r == 0 && xml_machine::is_space(c))
            r = text(p, " ", 1);
        return r;
    }
    static int element(BLM_UTILITY_XML_CTX *p)
    {
        const int r = p->elementName != nullptr ? p->elementName(p, token) : 0;
        clear(p);
        return r;
    }
    static int tag_end(BLM_UTILITY_XML_CTX *p) { return p->tagEnd != nullptr ? p->tagEnd(p) : 0; }
    static int deliver(BLM_UTILITY_XML_CTX *p)
    {
        const int r =
            p->attribute != nullptr ? p->attribute(p, p->attributeName, p->attributeValue) : 0;
        // Cleared only after the callback, because the name and value it receives point into the
        // token.
        clear(p);
        p->attributeName = nullptr;
        p->attributeValue = nullptr;
        return r;
    }
    static int value(BLM_UTILITY_XML_CTX *p) { return deliver(p); }
    static int bare(BLM_UTILITY_XML_CTX *p)
    {
        p->attributeName = token;
        p->attributeValue = nullptr;
        return deliver(p);
    }
};

} // namespace

extern "C" {

void BLM_Utility_XML_Init_context(BLM_UTILITY_XML_CTX *ctx)
{
    ctx->state = 0;
    ctx->processingInstruction = 0;
    ctx->closing = 0;
    ctx->skipWhitespace = 1;
    ctx->attributeName = nullptr;
    ctx->attributeValue = nullptr;
    ctx->quote = 0;
    ctx->previous = 0;
    Ops::clear(ctx);
}

int BLM_Utility_XML_Parse(BLM_UTILITY_XML_CTX *ctx, const char *text)
{
    return xml_machine::feed<Ops>(ctx, text);
}

} // extern "C"
