// rfc822_parse on an arbitrary message fed in pieces; the first byte picks the piece size.
#include <cstddef>
#include <cstdint>

#include "blm_rfc822.h"

namespace
{
int opened(void *)
{
    return 1;
}
const RFC822_CALLBACKS callbacks = {opened, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    RFC822_DECODER *d = rfc822_open(&callbacks, nullptr);
    if (d == nullptr)
        return 0;
    const size_t piece = data[0] + 1u;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        rfc822_parse(d, data + at, static_cast<uint32_t>(n));
    }
    rfc822_close(d);
    return 0;
}
