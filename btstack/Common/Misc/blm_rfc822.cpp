// The message decoder: header scanning, content types, and the raw and multipart bodies.
#include "blm_rfc822.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_mime_keywords.h"

namespace
{

std::atomic<int32_t> decoder_counter{0};

const uint32_t first_capacity = 32;
// Counts name, "=" and value together, so after "boundary=" 70 characters of value are left; the
// rest is cut.
const uint32_t parameter_limit = 79;

bool has(const RFC822_DECODER *d, uint16_t flag)
{
    return (d->flags & flag) != 0;
}

void set(RFC822_DECODER *d, uint16_t flag, bool on)
{
    d->flags = static_cast<uint16_t>(on ? d->flags | flag : d->flags & ~flag);
}

uint32_t comment_depth(const RFC822_DECODER *d)
{
    return (d->flags >> RFC822_COMMENT_SHIFT) & RFC822_COMMENT_MAX;
}

// depth must not exceed RFC822_COMMENT_MAX: it is shifted in unmasked, and a larger one would
// spill into other flag bits.
void set_comment_depth(RFC822_DECODER *d, uint32_t depth)
{
    d->flags = static_cast<uint16_t>((d->flags & ~(RFC822_COMMENT_MAX << RFC822_COMMENT_SHIFT)) |
                                     depth << RFC822_COMMENT_SHIFT);
}

bool is_blank(uint8_t b)
{
    return b == ' ' || b == '\t';
}

bool is_special(uint8_t b)
{
    // strchr also finds the terminating zero, so a zero byte has to be excluded.
    return std::strchr("()<>@,;:.\\\"[]", b) != nullptr && b != 0;
}

// Grows the line by a quarter when full; false (error state 255) when memory is short.
bool append_char(RFC822_DECODER *d, char c)
{
    // Keeps room for the character and a zero after it: a 32-byte line grows at length 31, to 40,
    // then 50, then 62. If realloc fails the old line stays valid and is freed at close.
    if (d->length + 1 >= d->capacity) {
        const uint32_t capacity = d->capacity == 0 ? first_capacity : d->capacity + d->capacity / 4;
        char *grown = static_cast<char *>(std::realloc(d->line, capacity));
        if (grown == nullptr) {
            d->error = RFC822_OUT_OF_MEMORY;
            return false;
        }
        d->line = grown;
        d->capacity = capacity;
    }
    d->line[d->length++] = c;
    d->line[d->length] = 0;
    return true;
}

void clear_line(RFC822_DECODER *d)
{
    d->length = 0;
    if (d->line != nullptr)
        d->line[0] = 0;
}

void rfc822_init(RFC822_DECODER *d, const RFC822_CALLBACKS *cb, RFC822_FILTER filter, void *user,
                 uint32_t depth);
void close_rfc822_decoder(RFC822_DECODER *d);
void process_raw_body(RFC822_DECODER *d, char *line, uint32_t length);
void process_mime_body(RFC822_DECODER *d, char *line, uint32_t length);

// Parameters of a Content-Type value, from p on.
void content_type_parameters(RFC822_DECODER *d, const char *p, uint32_t media, uint32_t subtype)
{
    while (*p != 0) {
        const char *end = std::strchr(p, ';');
        const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        char whole[parameter_limit + 1];
        const size_t kept = n < parameter_limit ? n : parameter_limit;
        std::memcpy(whole, p, kept);
        whole[kept] = 0;

        const char *at = whole;
        const uint32_t param = keyword_lookup(blm_mime_parameters, &at);
        const char *value = whole;
        // "boundary=abc" gives "abc", quotation marks having been dropped by header_byte. A known
        // name without "=" passes the whole text on as its value.
        if (param != BLM_PARAM_UNKNOWN && *at == '=')
            value = at + 1;
        const uint32_t value_length = static_cast<uint32_t>(std::strlen(value));
        if (param == BLM_PARAM_UNKNOWN) {
            OZL_LOG(BT_MIME, SUP_LOG_ERR, "case not handled %s", whole);
            if (d->cb->parameter != nullptr)
                d->cb->parameter(d->user, d->partId, "unknown", whole,
                                 static_cast<uint32_t>(std::strlen(whole)));
        } else {
            OZL_LOG(BT_MIME, SUP_LOG_DEBUG, "%s=\"%s\" for %s/%s", blm_mime_parameter_names[param],
                    value,
                    media < blm_mime_media_types.count ? blm_mime_media_types.entries[media] : "?",
                    subtype < blm_mime_subtypes.count ? blm_mime_subtypes.entries[subtype] : "?");
            if (param != BLM_PARAM_BOUNDARY) {
                if (d->cb->parameter != nullptr)
                    d->cb->parameter(d->user, d->partId, blm_mime_parameter_names[param], value,
                                     value_length);
            } else if (media != BLM_MEDIA_MULTIPART && media != BLM_MEDIA_APPLICATION) {
                OZL_LOG(BT_MIME, SUP_LOG_ERR,
                        "boundary \"%s\" but not multipart or Application. revert to raw", value);
            } else if (AZURN_CHECK(d->boundary == nullptr, "ctx->boundary==NULL")) {
                // whole is a local buffer, so the decoder needs its own copy, freed at close. Only
                // with it does the body change to process_mime_body, which measures the boundary
                // without a null check; otherwise lines stay raw.
                d->boundary = strdup(value);
                if (d->boundary != nullptr)
                    d->body = process_mime_body;
            }
        }
        if (end == nullptr)
            break;
        p = end + 1;
    }
}

void rfc2045_content_type(RFC822_DECODER *d, const char *value)
{
    const char *p = value;
    const uint32_t media = keyword_lookup(blm_mime_media_types, &p);
    uint32_t subtype = blm_mime_subtypes.count;
    if (media != BLM_MEDIA_UNKNOWN && *p == '/') {
        ++p;
        subtype = keyword_lookup(blm_mime_subtypes, &p);
    }
    const char *params = nullptr;
    if (media != BLM_MEDIA_UNKNOWN && subtype != blm_mime_subtypes.count) {
        while (is_blank(static_cast<uint8_t>(*p)))
            ++p;
        if (*p == ';')
            params = p + 1;
    } else {
        const char *semicolon = std::strchr(value, ';');
        if (semicolon != nullptr)
            params = semicolon + 1;
    }
    if (d->cb->contentType != nullptr) {
        // "text/plain;x=1" has params at offset 11, so the callback gets "text/plain;", semicolon
        // included. The copy lives only for the call.
        const size_t n =
            params != nullptr ? static_cast<size_t>(params - value) : std::strlen(value);
        char *type = strndup(value, n);
        if (type != nullptr) {
            d->cb->contentType(d->user, d->partId, type);
            std::free(type);
        }
    }
    if (params != nullptr)
        content_type_parameters(d, params, media, subtype);
}

// The filter is run by process_raw_body, not on multipart lines; a multipart decoder hands it on
// to its parts. Other encodings leave the current filter in place.
void transfer_encoding(RFC822_DECODER *d, const char *value)
{
    const char *p = value;
    const uint32_t encoding = keyword_lookup(blm_mime_encodings, &p);
    OZL_LOG(BT_MIME, SUP_LOG_INFO, "Encoding %s", value);
    if (encoding == BLM_ENC_QUOTED_PRINTABLE)
        d->filter = quoted_printable_filter;
    else if (encoding == BLM_ENC_BASE64)
        d->filter = base64_filter;
    else if (encoding == BLM_ENC_UNKNOWN)
        OZL_LOG(BT_MIME, SUP_LOG_ERR, "Unknown encoding %s", value);
}

// Works on a line holding the name, a zero and the value. The MIME headers are read from the raw
// value, so a failed decoding costs the header callback but does not stop them. The line is
// cleared last because name and value point into it.
void rfc822_process_header_line(RFC822_DECODER *d)
{
    const char *name = d->line;
    const char *value = d->line + d->valueOffset;
    uint32_t decoded_length = 0;
    char *decoded = rfc2047_decode_mime_header(value, &decoded_length);
    if (decoded != nullptr) {
        OZL_LOG(BT_MIME, SUP_LOG_DEBUG, "%s: %*s", name, static_cast<int>(decoded_length), decoded);
        if (d->cb->header != nullptr)
            d->cb->header(d->user, d->partId, name, decoded, decoded_length);
        std::free(decoded);
    }
    static const char *const mime_headers[] = {
        "mime-version", "content-type",        "Content-Transfer-Encoding",
        "Content-ID",   "Content-Description", "Content-Disposition"};
    for (const char *h : mime_headers)
        if (strcasecmp(name, h) == 0)
            OZL_LOG(BT_MIME, SUP_LOG_DEBUG, "detected MIME header %s", h);
    if (strcasecmp(name, "content-type") == 0)
        rfc2045_content_type(d, value);
    else if (strcasecmp(name, "Content-Transfer-Encoding") == 0)
        transfer_encoding(d, value);
    clear_line(d);
    set(d, RFC822_READING_NAME, true);
}

// One header byte; a syntax error sets the error state.
void header_byte(RFC822_DECODER *d, uint8_t b)
{
    // Dropping it makes CRLF and bare LF line ends alike.
    if (b == '\r')
        return;
    if (has(d, RFC822_READING_NAME)) {
        if (b == ':') {
            // For "To: a" the line becomes T, o, zero and valueOffset 3; the skip flag then drops
            // the blank before the a.
            if (!append_char(d, 0)) // the name's zero; the value starts after it
                return;
            d->valueOffset = d->length;
            set(d, RFC822_READING_NAME, false);
            set(d, RFC822_LINE_END, false);
            set(d, RFC822_SKIP_BLANKS, true);
            set(d, RFC822_IN_QUOTES, false);
            set_comment_depth(d, 0);
            return;
        }
        if (b == '\n' && has(d, RFC822_LINE_END) && d->length == 0) {
            set(d, RFC822_IN_HEADERS, false);
            if (d->cb->headersComplete != nullptr)
                d->cb->headersComplete(d->user, d->partId, d->flags);
            return;
        }
        if (b >= 0x21 && b <= 0x7E) {
            set(d, RFC822_LINE_END, false);
            append_char(d, static_cast<char>(b));
            return;
        }
        d->error = RFC822_SYNTAX_ERROR;
        return;
    }
    // A header is finished only once the first byte of the next line is known: a blank there
    // continues it, so "a", a line end and three blanks before "b" give "a b".
    if (has(d, RFC822_LINE_END)) {
        set(d, RFC822_LINE_END, false);
        if (is_blank(b)) { // folded: one blank for the fold
            append_char(d, ' ');
            set(d, RFC822_SKIP_BLANKS, true);
            return;
        }
        rfc822_process_header_line(d);
        set(d, RFC822_LINE_END, true);
        // The byte already belongs to the next line. With RFC822_LINE_END set again a line feed
        // here ends the headers; the recursion is one level deep, as the decoder is reading a name
        // now.
        header_byte(d, b);
        return;
    }
    if (b == '\n') {
        set(d, RFC822_LINE_END, true);
        return;
    }
    const bool quoted = has(d, RFC822_IN_QUOTES);
    const uint32_t depth = comment_depth(d);
    if (!quoted && b == '(') {
        if (depth < RFC822_COMMENT_MAX)
            set_comment_depth(d, depth + 1);
        return;
    }
    if (!quoted && b == ')') {
        if (depth > 0) // a stray ")" is dropped
            set_comment_depth(d, depth - 1);
        return;
    }
    // Comment text is dropped along with its parentheses, and a quotation mark inside one does not
    // open a string.
    if (depth > 0)
        return;
    if (b == '"') {
        set(d, RFC822_IN_QUOTES, !quoted);
        return;
    }
    if (is_blank(b)) {
        if (!has(d, RFC822_SKIP_BLANKS))
            append_char(d, static_cast<char>(b));
        return;
    }
    if (b < 0x21 || b > 0x7E)
        return;
    // Blanks after a special character are skipped outside quotes: "Mon, 1 Jan" is stored as
    // "Mon,1 Jan", and a parameter starts directly behind its semicolon.
    append_char(d, static_cast<char>(b));
    set(d, RFC822_SKIP_BLANKS, !quoted && is_special(b));
    return;
}

// Collects a line up to and with its line feed before calling body; a last line without one waits
// for rfc822_close.
void body_byte(RFC822_DECODER *d, uint8_t b)
{
    if (!append_char(d, static_cast<char>(b)))
        return;
    if (b == '\n') {
        d->body(d, d->line, d->length);
        clear_line(d);
    }
}

void process_raw_body(RFC822_DECODER *d, char *line, uint32_t length)
{
    // The filter rewrites the line in place and returns the new length. It is given no length, so
    // the zero that append_char keeps behind the line marks the end.
    if (d->filter != nullptr)
        length = d->filter(line);
    if (d->cb->bodyData != nullptr)
        d->cb->bodyData(d->user, d->partId, reinterpret_cast<const uint8_t *>(line), length);
}

RFC822_DECODER *open_rfc822_decoder(RFC822_DECODER *parent)
{
    if (parent->depth >= RFC822_MAX_NESTING) {
        OZL_LOG(BT_MIME, SUP_LOG_ERR, "Part nested deeper than %u levels ignored",
                RFC822_MAX_NESTING);
        return nullptr;
    }
    auto *d = static_cast<RFC822_DECODER *>(std::calloc(1, sizeof(RFC822_DECODER)));
    if (!AZURN_CHECK(d != nullptr, "open_rfc822_decoder"))
        return nullptr;
    rfc822_init(d, parent->cb, parent->filter, parent->user, parent->depth + 1);
    return d;
}

void process_mime_body(RFC822_DECODER *d, char *line, uint32_t length)
{
    const size_t n = std::strlen(d->boundary);
    // With boundary "abc", "--abc" closes the current part and opens a new one, while "--abc--"
    // only closes it.
    if (length >= 2 + n && line[0] == '-' && line[1] == '-' &&
        std::strncmp(line + 2, d->boundary, n) == 0) {
        OZL_LOG(BT_MIME, SUP_LOG_DEBUG, "MIME Boundary %s", d->boundary);
        if (d->part != nullptr) {
            close_rfc822_decoder(d->part);
            d->part = nullptr;
        }
        // Needs no length check: line[2 + n] is at worst the terminating zero, and && then stops
        // before line[3 + n].
        if (!(line[2 + n] == '-' && line[3 + n] == '-'))
            d->part = open_rfc822_decoder(d);
        return;
    }
    // Covers text before the first boundary, after the closing one, and in a part refused for its
    // depth.
    if (d->part == nullptr) {
        OZL_LOG(BT_MIME, SUP_LOG_ERR, "Ignore %s", line);
        return;
    }
    // A part is parsed as a message of its own, starting with headers, so it can be multipart
    // again. A syntax error ends just this line for it; the next call resets it.
    rfc822_parse(d->part, reinterpret_cast<const uint8_t *>(line), length);
}

void rfc822_init(RFC822_DECODER *d, const RFC822_CALLBACKS *cb, RFC822_FILTER filter, void *user,
                 uint32_t depth)
{
    const int32_t number = decoder_counter.fetch_add(1);
    OZL_LOG(BT_MIME, SUP_LOG_INFO, "Starting decoder #%d", number);
    // Only for a fresh decoder: a used one would lose its line, boundary and part here.
    std::memset(d, 0, sizeof *d);
    d->number = number;
    d->body = process_raw_body;
    d->filter = filter;
    d->cb = cb;
    d->user = user;
    d->depth = depth;
    rfc822_reset(d);
    d->partId = cb->partOpened != nullptr ? cb->partOpened(user) : -1;
}

void close_rfc822_decoder(RFC822_DECODER *d)
{
    OZL_LOG(BT_MIME, SUP_LOG_INFO, "Closing decoder #%d", d->number);
    // Closed in reverse order of opening, the number matches: with #0 and #1 open, fetch_sub
    // returns 2 and 2 - 1 is 1. The counter is shared by the whole process, so decoders of several
    // messages open at once can differ, which is only logged.
    const int32_t expected = decoder_counter.fetch_sub(1) - 1;
    if (expected != d->number)
        OZL_LOG(BT_MIME, SUP_LOG_INFO, "Closing decoder #%d expecting #%d", d->number, expected);
    // rfc822_close first hands over the part's unfinished last line; inner parts thus report
    // partClosed before this one.
    if (d->part != nullptr)
        rfc822_close(d->part);
    std::free(d->boundary);
    if (d->cb->partClosed != nullptr)
        d->cb->partClosed(d->user, d->partId);
    std::free(d->line);
    std::free(d);
}

} // namespace

extern "C" {

// cb is kept as a pointer, so it must outlive the decoder, which the caller ends with
// rfc822_close.
RFC822_DECODER *rfc822_open(const RFC822_CALLBACKS *cb, void *user)
{
    if (!AZURN_CHECK(cb != nullptr, "cb"))
        return nullptr;
    auto *d = static_cast<RFC822_DECODER *>(std::calloc(1, sizeof(RFC822_DECODER)));
    if (!AZURN_CHECK(d != nullptr, "rfc822_init"))
        return nullptr;
    rfc822_init(d, cb, nullptr, user, 0);
    return d;
}

// Restarts the line and header state only; boundary, body function, filter and open part stay.
void rfc822_reset(RFC822_DECODER *d)
{
    if (!AZURN_CHECK(d != nullptr, "ctx"))
        return;
    d->flags = RFC822_IN_HEADERS | RFC822_READING_NAME | RFC822_LINE_END;
    d->error = RFC822_OK;
    clear_line(d);
}

// State lives in the decoder, so input may be split at any byte. On an error the count includes
// the offending byte: "a b" in a name fails at index 1 and gives 2.
uint32_t rfc822_parse(RFC822_DECODER *d, const uint8_t *bytes, uint32_t length)
{
    if (d == nullptr || bytes == nullptr)
        return 0;
    if (d->error != RFC822_OK)
        rfc822_reset(d);
    // An error state (syntax, or memory) ends processing until the next call.
    for (uint32_t i = 0; i < length; ++i) {
        if (has(d, RFC822_IN_HEADERS))
            header_byte(d, bytes[i]);
        else
            body_byte(d, bytes[i]);
        if (d->error != RFC822_OK)
            return i + 1;
    }
    return length;
}

void rfc822_close(RFC822_DECODER *d)
{
    if (!AZURN_CHECK(d != nullptr, "ctx"))
        return;
    // Flushes a body line without a final line feed; a header still being collected is not
    // reported.
    if (!has(d, RFC822_IN_HEADERS) && d->length > 0) {
        d->body(d, d->line, d->length);
        clear_line(d);
    }
    close_rfc822_decoder(d);
}

} // extern "C"
