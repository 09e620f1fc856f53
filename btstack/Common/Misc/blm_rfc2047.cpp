// Encoded words in header values, decoded into UTF-8 through the ketl charset parsers.
#include <cstdlib>
#include <cstring>

#include "azurn_assert.h"
#include "blm_mime_keywords.h"
#include "blm_rfc822.h"
#include "ketl/ketl_charset.h"

namespace
{

// A charset parser writes at most 4 bytes for one input byte: the output never needs more
// than 4 bytes for each byte of the text.
const uint32_t worst_expansion = 4;

struct EncodedWord {
    const char *charset;
    uint32_t charsetLength;
    char letter;
    const char *text;
    uint32_t textLength;
    const char *end; // past "?=", or the end of the text
};

// "=?" charset "?" letter "?" text "?=" at p; false when p does not start one.
bool parse_word(const char *p, EncodedWord *w)
{
    if (p[0] != '=' || p[1] != '?')
        return false;
    const char *charset = p + 2;
    const char *q = std::strchr(charset, '?');
    if (q == nullptr || q == charset || q[1] == 0 || q[2] != '?')
        return false;
    w->charset = charset;
    w->charsetLength = static_cast<uint32_t>(q - charset);
    w->letter = static_cast<char>(q[1] >= 'a' && q[1] <= 'z' ? q[1] - 32 : q[1]);
    w->text = q + 3;
    const char *close = std::strstr(w->text, "?=");
    const char *text_end = close != nullptr ? close : w->text + std::strlen(w->text);
    w->textLength = static_cast<uint32_t>(text_end - w->text);
    w->end = close != nullptr ? close + 2 : text_end;
    return true;
}

uint32_t decode_word(const EncodedWord &w, char *out)
{
    const KETL_CHARSET_PARSER parser =
        KETL_Charset_GetParser(blm_mime_charset_code(w.charset, w.charsetLength));
    const KETL_CHARSET_DECODER decoder = w.letter == 'Q'   ? KETL_Charset_DecodeQuotedPrintable
                                         : w.letter == 'B' ? KETL_Charset_DecodeBase64
                                                           : KETL_Charset_PassThrough;
    KETL_CHARSET_CONTEXT ctx{};
    uint32_t written = 0;
    for (uint32_t i = 0; i < w.textLength; ++i) {
        uint8_t c = static_cast<uint8_t>(w.text[i]);
        if (w.letter == 'Q' && c == '_')
            c = ' ';
        uint8_t decoded[3];
        const int16_t n = decoder(c, decoded, &ctx.decoder);
        for (int16_t k = 0; k < n; ++k)
            written += static_cast<uint32_t>(
                parser(decoded[k], reinterpret_cast<uint8_t *>(out + written), &ctx));
    }
    return written;
}

bool only_blanks(const char *from, const char *to)
{
    for (; from < to; ++from)
        if (*from != ' ' && *from != '\t' && *from != '\r' && *from != '\n')
            return false;
    return true;
}

} // namespace

extern "C" {

char *rfc2047_decode_mime_header(const char *text, uint32_t *length)
{
    if (!AZURN_CHECK(text != nullptr, "src") || !AZURN_CHECK(length != nullptr, "plen"))
        return nullptr;
    const size_t n = std::strlen(text);
    char *out = static_cast<char *>(std::malloc(worst_expansion * n + 1));
    if (!AZURN_CHECK(out != nullptr, "data"))
        return nullptr;
    uint32_t written = 0;
    const char *p = text;
    const char *plain = text; // start of the text copied as it is
    bool after_word = false;
    while (*p != 0) {
        EncodedWord w;
        if (!parse_word(p, &w)) {
            ++p;
            continue;
        }
        if (!(after_word && only_blanks(plain, p))) {
            std::memcpy(out + written, plain, static_cast<size_t>(p - plain));
            written += static_cast<uint32_t>(p - plain);
        }
        written += decode_word(w, out + written);
        p = plain = w.end;
        after_word = true;
    }
    std::memcpy(out + written, plain, static_cast<size_t>(p - plain));
    written += static_cast<uint32_t>(p - plain);
    out[written] = 0;
    *length = written;
    return out;
}

} // extern "C"
