// The ATT tables of the Core specification, as the scripted peer reads and writes them.
#include "att_codec.h"

namespace azurn_testing::att
{
namespace
{

struct Format {
    uint8_t opcode;
    const char *name;
    // Widths are in bytes. An empty list means that everything after the opcode is tail, as in
    // Read Response.
    std::vector<uint8_t> widths; // the fixed fields after the opcode
};

const std::vector<Format> &formats()
{
    // Built on the first call and kept until the program ends, so the pointers that format returns
    // stay valid.
    static const std::vector<Format> table = {
        {0x01, "Error Response", {1, 2, 1}},
        {0x02, "Exchange MTU Request", {2}},
        {0x03, "Exchange MTU Response", {2}},
        {0x04, "Find Information Request", {2, 2}},
        {0x05, "Find Information Response", {1}},
        {0x06, "Find By Type Value Request", {2, 2, 2}},
        {0x07, "Find By Type Value Response", {}},
        {0x08, "Read By Type Request", {2, 2}},
        {0x09, "Read By Type Response", {1}},
        {0x0A, "Read Request", {2}},
        {0x0B, "Read Response", {}},
        {0x0C, "Read Blob Request", {2, 2}},
        {0x0D, "Read Blob Response", {}},
        {0x0E, "Read Multiple Request", {}},
        {0x0F, "Read Multiple Response", {}},
        {0x10, "Read By Group Type Request", {2, 2}},
        {0x11, "Read By Group Type Response", {1}},
        {0x12, "Write Request", {2}},
        {0x13, "Write Response", {}},
        {0x16, "Prepare Write Request", {2, 2}},
        {0x17, "Prepare Write Response", {2, 2}},
        {0x18, "Execute Write Request", {1}},
        {0x19, "Execute Write Response", {}},
        {0x1B, "Handle Value Notification", {2}},
        {0x1D, "Handle Value Indication", {2}},
        {0x1E, "Handle Value Confirmation", {}},
        {0x52, "Write Command", {2}},
        {0xD2, "Signed Write Command", {2}},
    };
    return table;
}

const Format *format(uint8_t opcode)
{
    for (const Format &f : formats())
        if (f.opcode == opcode)
            return &f;
    return nullptr;
}

} // namespace

Bytes encode(const Pdu &pdu)
{
    const Format *f = format(pdu.opcode);
    if (f == nullptr || f->widths.size() != pdu.fields.size())
        return {};
    Bytes out{pdu.opcode};
    // Low byte first: a Write Request with field 0x0003 and tail 0xAA becomes 12 03 00 AA. Bits
    // above a field's width are dropped.
    for (size_t i = 0; i < pdu.fields.size(); ++i)
        for (uint8_t b = 0; b < f->widths[i]; ++b)
            out.push_back(static_cast<uint8_t>(pdu.fields[i] >> (8 * b)));
    out.insert(out.end(), pdu.tail.begin(), pdu.tail.end());
    return out;
}

Pdu decode(const Bytes &bytes, std::string *error)
{
    Pdu pdu;
    // The result keeps what was read before the fault, such as the opcode and earlier fields.
    // error is written only on failure, so a caller that reuses the string must clear it.
    const auto fail = [&](const char *what) {
        if (error != nullptr)
            *error = what;
        return pdu;
    };
    if (bytes.empty())
        return fail("empty");
    pdu.opcode = bytes[0];
    const Format *f = format(pdu.opcode);
    if (f == nullptr)
        return fail("unknown opcode");
    size_t at = 1;
    for (const uint8_t width : f->widths) {
        // Checked before the bytes are read: for 02 17 the field would end at 3 with only 2 bytes
        // there, so the result is "too short".
        if (at + width > bytes.size())
            return fail("too short");
        uint32_t v = 0;
        for (uint8_t b = 0; b < width; ++b)
            v |= uint32_t{bytes[at + b]} << (8 * b);
        pdu.fields.push_back(v);
        at += width;
    }
    // Whatever is left becomes the tail, possibly nothing. Surplus bytes are no error, even for a
    // PDU made of fixed fields: 02 17 00 FF gives field 0x17 and tail FF.
    pdu.tail.assign(bytes.begin() + static_cast<long>(at), bytes.end());
    return pdu;
}

std::string name(uint8_t opcode)
{
    const Format *f = format(opcode);
    return f != nullptr ? f->name : "unknown";
}

} // namespace azurn_testing::att
