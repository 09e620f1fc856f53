// rfc2047_decode_mime_header on an arbitrary header value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "blm_rfc822.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The string adds the terminator that the raw input lacks; a zero byte inside the input ends
    // the header early.
    const std::string text(reinterpret_cast<const char *>(data), size);
    uint32_t length = 0;
    std::free(rfc2047_decode_mime_header(text.c_str(), &length));
    return 0;
}
