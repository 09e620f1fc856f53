// The folder-listing parser through xml_parser_process, the document fed in pieces; the first
// byte picks the piece size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "blm_obex_folder_listing.h"

namespace
{
int folder(BLM_OBEX_FOLDER_OBJECT *, void *, uint32_t, uint32_t)
{
    return 0;
}
int file(BLM_OBEX_FILE_OBJECT *, void *, uint32_t, uint32_t)
{
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    XML_PARSER *p = nullptr;
    BLM_OBEX_XML_InitParser(&p, folder, file, nullptr);
    if (p == nullptr)
        return 0;
    const std::string doc(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t piece = data[0] + 1u;
    for (size_t at = 0; at < doc.size(); at += piece)
        if (xml_parser_process(p, doc.substr(at, piece).c_str()) != 0)
            break;
    BLM_OBEX_XML_DestroyParser(p);
    return 0;
}
