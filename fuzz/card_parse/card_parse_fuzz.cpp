// CARD_Parse on arbitrary text fed in pieces; the first byte picks the piece size and folding.
#include <cstddef>
#include <cstdint>

#include "card_parser.h"

namespace
{

int accept(CARD_PARSER *p, const char *, const char **, uint32_t)
{
    if (p->encoding == 1)
        p->decoder = KETL_Charset_DecodeQuotedPrintable;
    return 1;
}

void consume(CARD_PARSER *, const uint8_t *, uint32_t *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    CARD_PARSER *p = CARD_Alloc_Parser(nullptr, 0);
    if (p == nullptr)
        return 0;
    CARD_ParserEnableFolding(p, data[0] & 1);
    CARD_SetPropHandler(p, accept);
    CARD_SetDataHandler(p, consume);
    // The low bit is already spent on folding, so the other seven give pieces of 1 to 128 bytes: a
    // first byte of 7 turns folding on and feeds 4 at a time. The added 1 keeps the loop
    // advancing.
    const size_t piece = (data[0] >> 1) + 1;
    int go = 1;
    for (size_t at = 1; at < size && go; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        // A zero return ends the feeding early; the parser is released either way.
        go = CARD_Parse(p, static_cast<uint32_t>(n), data + at, nullptr, 0);
    }
    CARD_Release_Parser(nullptr, p);
    return 0;
}
