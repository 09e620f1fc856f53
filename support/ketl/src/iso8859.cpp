/*
 * Turns single bytes of five ISO 8859 character sets into Unicode code points by table. The 8859-5
 * and 8859-9 tables are indexed directly by the byte; the other three are searched and give 0xFFFF
 * for a byte without a record. Some results are then replaced by a plainer character.
 */
#include "ketl/ketl_iso8859.h"

static_assert(sizeof(KETL_ISO8859_RECORD) == 3, "records are 3 bytes, unaligned");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "record code points are little-endian");

namespace
{
constexpr uint32_t kUndefined = 0xFFFF;

struct FoldDown {
    uint16_t from;
    uint16_t to;
};

// Cyrillic letters outside the Russian alphabet that have a plain look-alike.
const FoldDown kFold88595[] = {
    {0x0403, 0x0413}, {0x0405, 0x0053}, {0x0406, 0x0049}, {0x0407, 0x0049},
    {0x0408, 0x004A}, {0x040C, 0x041A}, {0x040E, 0x0423}, {0x040F, 0x0426},
    {0x0453, 0x0433}, {0x0455, 0x0073}, {0x0456, 0x0069}, {0x0457, 0x0069},
    {0x0458, 0x006A}, {0x045B, 0x0068}, {0x045C, 0x043A}, {0x045E, 0x0079}};

// A code without an entry passes through unchanged, while 0x0457 becomes 0x0069.
template <unsigned N> uint32_t fold_down(const FoldDown (&table)[N], uint32_t code)
{
    for (const FoldDown &f : table) {
        if (f.from == code)
            return f.to;
    }
    return code;
}

template <unsigned N> uint32_t search(const KETL_ISO8859_RECORD (&records)[N], uint8_t byte)
{
    for (const KETL_ISO8859_RECORD &r : records) {
        if (r.byte == byte)
            return r.code;
        // The records must be in ascending byte order: once a larger byte is seen, the wanted one
        // cannot follow.
        if (r.byte > byte)
            break;
    }
    return kUndefined;
}
} // namespace

extern "C" {

uint32_t KETL_CHARSET_Convert88595ToUnicode(uint8_t byte)
{
    // The byte is the index, so the table needs a record for each of the 256 values, in byte
    // order.
    return fold_down(kFold88595, iso88595_conv_array[byte].code);
}

uint32_t KETL_CHARSET_Convert88596ToUnicode(uint8_t byte)
{
    return search(iso88596_conv_array, byte);
}

uint32_t KETL_CHARSET_Convert88597ToUnicode(uint8_t byte)
{
    return search(iso88597_conv_array, byte);
}

uint32_t KETL_CHARSET_Convert88598ToUnicode(uint8_t byte)
{
    uint32_t code = search(iso88598_conv_array, byte);
    return code == 0x2017 ? 0x005F : code; // double low line
}

uint32_t KETL_CHARSET_Convert88599ToUnicode(uint8_t byte)
{
    uint32_t code = iso88599_conv_array[byte].code;
    return code == 0x00C9 ? 0x0045 : code;
}

} // extern "C"
