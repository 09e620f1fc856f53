// Transfer encodings of MIME bodies: base64 and quoted-printable, both ways.
#include <cstring>

#include "blm_hex.h"
#include "blm_rfc822.h"
#include "crypto/base64.h"

namespace
{

const uint32_t qp_line_limit = 75; // characters of an output line, its soft break included
// The encoder's loop runs while at least 10 bytes are free. One input byte costs at most 6 of
// them, a 3-byte soft break plus a 3-byte escape, which leaves the 4 bytes of the closing soft
// break and its zero.
const uint32_t qp_reserve = 9;     // left for the final soft break

int b64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // Padding "=" ends up here and adds zero bits to its group; so does a character outside the
    // alphabet, which still takes a place among the four.
    return 0;
}

bool is_space(char c)
{
    return c == '\n' || c == '\r' || c == ' ' || c == '\t';
}

bool literal(uint8_t b)
{
    // 0x3D is left out because "=" starts an escape and so must itself be written as "=3D".
    return (b >= 0x20 && b <= 0x3C) || (b >= 0x3E && b <= 0x7E) || b == '\t';
}

struct QpWriter {
    char *out;
    uint32_t size;
    uint32_t used = 0;
    uint32_t column = 0;

    // There is no bounds check here: the room is guaranteed by the loop condition in
    // rfc822_encode_qp. The column is left to the caller.
    void raw(const char *s, uint32_t n)
    {
        std::memcpy(out + used, s, n);
        used += n;
    }
    void soft_break()
    {
        raw("=\r\n", 3);
        column = 0;
    }
    void unit(const char *s, uint32_t n)
    {
        // The extra 1 keeps room for the "=" of a soft break. At column 71 an escape still fits
        // (71 + 3 + 1 = 75); at 72 the line is broken first, so an escape is not split.
        if (column + n + 1 > qp_line_limit)
            soft_break();
        raw(s, n);
        column += n;
    }
};

} // namespace

extern "C" {

uint32_t b64decode(const char *text, uint8_t *destination)
{
    const size_t n = std::strlen(text);
    uint32_t written = 0;
    for (size_t at = 0; at < n; at += 4) {
        // A short last group is filled up with "=", so text without its padding decodes like
        // padded text.
        char group[4] = {'=', '=', '=', '='};
        std::memcpy(group, text + at, n - at < 4 ? n - at : 4);
        const uint32_t bits = static_cast<uint32_t>(b64_value(group[0])) << 18 |
                              static_cast<uint32_t>(b64_value(group[1])) << 12 |
                              static_cast<uint32_t>(b64_value(group[2])) << 6 |
                              static_cast<uint32_t>(b64_value(group[3]));
        // "TWE=" gives the bits 0x4D6100; one "=" means 2 bytes, so "Ma" is written and the zero
        // byte dropped.
        const uint32_t bytes = group[2] == '=' && group[3] == '=' ? 1 : group[3] == '=' ? 2 : 3;
        for (uint32_t i = 0; i < bytes; ++i)
            destination[written++] = static_cast<uint8_t>(bits >> (16 - 8 * i));
    }
    return written;
}

void b64encode(const uint8_t *bytes, uint32_t length, char *destination)
{
    base64_encode(bytes, static_cast<int>(length), destination);
}

uint32_t rfc822_encode_b64(const uint8_t *bytes, uint32_t length, char *destination)
{
    b64encode(bytes, length, destination);
    // strcat depends on the encoder having ended its text with a zero. The result is the count of
    // input bytes taken, as in rfc822_encode_qp, not the characters written.
    std::strcat(destination, "\r\n");
    return length;
}

uint32_t base64_filter(char *line)
{
    size_t end = std::strlen(line);
    while (end > 0 && is_space(line[end - 1]))
        --end;
    line[end] = 0;
    size_t start = 0;
    while (start < end && is_space(line[start]))
        ++start;
    if (start == end)
        return 0;
    // Decoding in place works because b64decode copies four characters out before it writes at
    // most three, so writing stays behind reading. No zero follows the bytes; use the returned
    // count.
    return b64decode(line + start, reinterpret_cast<uint8_t *>(line));
}

uint32_t quoted_printable_filter(char *line)
{
    uint32_t out = 0;
    for (const char *in = line; *in != 0; ++in) {
        if (*in != '=') {
            line[out++] = *in;
            continue;
        }
        const int high = blm_hex_digit(in[1]);
        // in[2] is looked at only once in[1] is known to be a hex digit. "a=41b" becomes "aAb",
        // length 3.
        const int low = high < 0 ? -1 : blm_hex_digit(in[2]);
        if (low < 0)
            break; // a soft line break or a stray "=": the line ends here
        line[out++] = static_cast<char>(high << 4 | low);
        in += 2;
    }
    line[out] = 0;
    return out;
}

// Blanks before a line end are written encoded, so that no transport strips them.
uint32_t rfc822_encode_qp(const uint8_t *bytes, uint32_t length, char *destination, uint32_t size)
{
    if (destination == nullptr || size < 4)
        return 0;
    QpWriter w{destination, size};
    uint32_t consumed = 0;
    // With a size of 4 to 9 no input is taken and the closing soft break alone is written.
    if (size >= 10) {
        for (; consumed < length && w.size - w.used > qp_reserve; ++consumed) {
            const uint8_t b = bytes[consumed];
            // Line ends are produced from "\n" alone, so "\r\n" and "\n" give the same output; the
            // skipped byte still counts as consumed.
            if (b == '\r')
                continue;
            if (b == '\n') {
                w.raw("\r\n", 2);
                w.column = 0;
                continue;
            }
            const bool before_line_end =
                consumed + 1 < length && (bytes[consumed + 1] == '\n' ||
                                          (bytes[consumed + 1] == '\r' && consumed + 2 < length &&
                                           bytes[consumed + 2] == '\n'));
            if (literal(b) && !((b == ' ' || b == '\t') && before_line_end)) {
                const char c = static_cast<char>(b);
                w.unit(&c, 1);
            } else {
                static const char digits[] = "0123456789ABCDEF";
                const char escaped[3] = {'=', digits[b >> 4], digits[b & 15]};
                w.unit(escaped, 3);
            }
        }
    }
    w.raw("=\r\n", 4); // with the zero
    return consumed;
}

} // extern "C"
