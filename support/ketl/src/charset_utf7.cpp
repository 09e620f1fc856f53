// UTF-7: direct characters, and shifted runs of Base64 digits ("+" ... "-") carrying UTF-16
// units. A zeroed context starts with direct characters.
#include "charset_common.h"
#include "ketl/ketl_charset.h"
#include "ozl/ozl_assert.h"

namespace
{
constexpr uint16_t kDirect = 16;

void close_run(KETL_CHARSET_CONTEXT *ctx)
{
    ctx->value = 0; // surplus bits of the last unit are padding
    ctx->count = kDirect;
}
} // namespace

extern "C" {

int16_t KETL_Charset_ParseUTF7(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    OZL_ASSERT(out != NULL && ctx != NULL);
    bool direct = ctx->count == kDirect || ctx->runOpen == 0;
    if (direct) {
        if (byte == '+') {
            ctx->value = 0;
            ctx->count = 0;
            ctx->runOpen = 1;
            return 0;
        }
        return ketl::emit(byte, out);
    }
    if (byte == '-') {
        close_run(ctx);
        return 0;
    }
    // Inside a run "+" is the digit 62, as every UTF-7 encoder writes it.
    int digit = ketl::base64_value(byte);
    if (digit < 0) {
        close_run(ctx);
        return ketl::emit(byte, out);
    }
    ctx->value = (ctx->value << 6) | (uint32_t)digit;
    ctx->count = (uint16_t)(ctx->count + 6);
    if (ctx->count < 16)
        return 0;
    ctx->count = (uint16_t)(ctx->count - 16);
    uint32_t unit = (ctx->value >> ctx->count) & 0xFFFF;
    ctx->value &= (1u << ctx->count) - 1;
    return ketl::emit(unit, out);
}

} // extern "C"
