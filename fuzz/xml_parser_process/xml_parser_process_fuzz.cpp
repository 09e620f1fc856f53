// The stack's XML parser and the compact scanner on arbitrary text fed in pieces (the first
// byte picks the piece size); the parser's attribute values and texts also go through the
// entity decoder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "blm_xml_scan.h"
#include "xml_parser.h"

namespace
{

void decode(const char *text)
{
    char out[64];
    xml_parser_parseHtml(out, text, sizeof out, nullptr);
}

int element(XML_PARSER *, const char *)
{
    return 0;
}

int tag_end(XML_PARSER *)
{
    return 0;
}

int attribute(XML_PARSER *, const char *, const char *value)
{
    if (value != nullptr)
        decode(value);
    return 0;
}

int text(XML_PARSER *, const char *t)
{
    decode(t);
    return 0;
}

int scan_attribute(BLM_UTILITY_XML_CTX *, const char *name, const char *value)
{
    decode(name);
    if (value != nullptr)
        decode(value);
    return 0;
}

int scan_text(BLM_UTILITY_XML_CTX *, const char *t, uint32_t)
{
    decode(t);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    XML_PARSER *p = xml_parser_new(16);
    p->elementName = element;
    p->tagEnd = tag_end;
    p->attribute = attribute;
    p->text = text;
    const std::string doc(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t piece = data[0] + 1u;
    for (size_t at = 0; at < doc.size(); at += piece)
        if (xml_parser_process(p, doc.substr(at, piece).c_str()) != 0)
            break;
    xml_parser_destroy(p);

    BLM_UTILITY_XML_CTX scan{};
    scan.attribute = scan_attribute;
    scan.text = scan_text;
    BLM_Utility_XML_Init_context(&scan);
    for (size_t at = 0; at < doc.size(); at += piece)
        if (BLM_Utility_XML_Parse(&scan, doc.substr(at, piece).c_str()) != 0)
            break;
    return 0;
}
