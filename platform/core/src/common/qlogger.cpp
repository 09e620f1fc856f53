// Log records on the kernel log device: header word, tag with its NUL, optional extra bytes
// of binary records, payload. Each record leaves in one write so that the device receives it
// in one piece and records of different threads never interleave.
#include "ozl/ozl_assert.h"
#include "ozl/ozl_board.h"
#include "ozl/ozl_dev.h"
#include "ozl/ozl_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
// Stays 1 until the global context is initialised; until then, records meant for that context are
// dropped silently instead of failing an assertion.
int sup_log_no_ready = 1;
}

namespace
{

sup_log_ctx global_ctx = {SUP_LOG_INFO, -1, SUP_INIT_STATIC_INIT, 0};

constexpr size_t device_path_size = 32;
// Larger records are built in heap memory.
constexpr size_t stack_record_size = 1024;

// Only the first byte counts, so "D" and "DEBUG" give the same level. An unset, empty or unknown
// value gives info.
int32_t level_from_env(const char *value)
{
    if (value == nullptr)
        return SUP_LOG_INFO;
    switch (static_cast<unsigned char>(value[0])) {
    case 'C':
    case 2:
        return SUP_LOG_CRIT;
    case 'E':
    case 3:
        return SUP_LOG_ERR;
    case 'W':
    case 4:
        return SUP_LOG_WARN;
    case 'N':
    case 'I':
    case 5:
    case 6:
        return SUP_LOG_INFO;
    case 'D':
    case 7:
        return SUP_LOG_DEBUG;
    case 'V':
        return SUP_LOG_VERBOSE;
    default:
        return SUP_LOG_INFO;
    }
}

// The readable form of a record: "<tag>: <text>" or, for binary records, the bytes in hex.
void write_stderr(const char *tag, uint32_t header, const uint8_t *extra, size_t extra_len,
                  const void *payload, size_t payload_len)
{
    char line[SUP_LOG_TEXT_MAX + 128];
    int n;
    if ((header & SUP_LOG_HDR_BINARY) == 0) {
        const char *text = static_cast<const char *>(payload);
        // The payload of a text record includes its NUL, which must not be printed.
        size_t len = strnlen(text, payload_len);
        bool newline = len > 0 && text[len - 1] == '\n';
        n = std::snprintf(line, sizeof line, "%s: %.*s%s", tag, static_cast<int>(len), text,
                          newline ? "" : "\n");
    } else {
        n = std::snprintf(line, sizeof line, "%s: binary", tag);
        const uint8_t *bytes = static_cast<const uint8_t *>(payload);
        // The 8 bytes held back leave room for the last " xx" group, the newline and the NUL.
        for (size_t i = 0; i < extra_len + payload_len && n < static_cast<int>(sizeof line) - 8;
             ++i)
            n += std::snprintf(line + n, sizeof line - n, " %02x",
                               i < extra_len ? extra[i] : bytes[i - extra_len]);
        n += std::snprintf(line + n, sizeof line - n, "\n");
    }
    if (n <= 0)
        return;
    // snprintf returns the length the full text would have had, so a cut line must be limited to
    // what the buffer really holds.
    size_t size = std::min(static_cast<size_t>(n), sizeof line - 1);
    ssize_t written;
    do {
        written = ::write(STDERR_FILENO, line, size);
    } while (written < 0 && errno == EINTR);
}

// Writing never changes errno: callers report failures of their own calls around it.
void emit(sup_log_ctx *ctx, const char *tag, uint32_t header, const uint8_t *extra,
          size_t extra_len, const void *payload, size_t payload_len)
{
    int saved_errno = errno;
    // Without a device, a record goes to standard error if the fallback is on and is otherwise
    // dropped.
    if (ctx->device < 0) {
        if (ctx->text_fallback)
            write_stderr(tag, header, extra, extra_len, payload, payload_len);
        errno = saved_errno;
        return;
    }
    // The NUL is counted because it separates the tag from what follows. Tag "POS" with text "ok"
    // makes 4 + 4 + 3 = 11 bytes, as the text brings its own NUL.
    size_t tag_len = std::strlen(tag) + 1;
    size_t size = sizeof header + tag_len + extra_len + payload_len;
    uint8_t stack_record[stack_record_size];
    uint8_t *record =
        size <= sizeof stack_record ? stack_record : static_cast<uint8_t *>(std::malloc(size));
    // If the heap allocation failed, the record is dropped without notice to the caller.
    if (record != nullptr) {
        uint8_t *p = record;
        std::memcpy(p, &header, sizeof header);
        p += sizeof header;
        std::memcpy(p, tag, tag_len);
        p += tag_len;
        // Text records pass a null extra pointer, which memcpy must not be given even for zero
        // bytes.
        if (extra_len > 0)
            std::memcpy(p, extra, extra_len);
        p += extra_len;
        if (payload_len > 0)
            std::memcpy(p, payload, payload_len);
        ssize_t n;
        // An interrupted write is repeated with the whole record, which keeps it in one piece.
        do {
            n = ozl_dev_write(ctx->device, record, size);
        } while (n < 0 && errno == EINTR);
        if (record != stack_record)
            std::free(record);
    }
    errno = saved_errno;
}

// The level changes while other threads log (a failed check lowers it to the critical lines).
void set_level(sup_log_ctx *ctx, int32_t level)
{
    // Relaxed order is enough because the level guards no other data; another thread may just
    // apply the old level a little longer.
    __atomic_store_n(&ctx->level, level, __ATOMIC_RELAXED);
}

int32_t get_level(const sup_log_ctx *ctx)
{
    return __atomic_load_n(&ctx->level, __ATOMIC_RELAXED);
}

// A caller's own context is used as it is, even before the global one is ready. A null result
// tells the caller to drop the record.
sup_log_ctx *text_context(sup_log_ctx *ctx)
{
    if (ctx != nullptr)
        return ctx;
    if (sup_log_no_ready)
        return nullptr;
    OZL_ASSERT_TEXT(global_ctx.init != SUP_INIT_STATIC_INIT, "ctx->init != SUP_INIT_STATIC_INIT");
    return &global_ctx;
}

sup_log_ctx *binary_context()
{
    if (sup_log_no_ready)
        return nullptr;
    OZL_ASSERT_TEXT(global_ctx.init != SUP_INIT_STATIC_INIT, "ctx->init != SUP_INIT_STATIC_INIT");
    return &global_ctx;
}

} // namespace

extern "C" uint32_t sup_log_device_priority(int32_t level)
{
    static const uint8_t priorities[8] = {2, 3, 4, 6, 7, 7, 0, 0};
    // The mask keeps the index within the table for out-of-range levels: 9 becomes 1 and gives 3.
    return priorities[static_cast<uint32_t>(level) & 7u];
}

extern "C" int sup_log_init_m(sup_log_ctx *ctx)
{
    // Null selects the global context, which can be initialised only once; a second attempt gets
    // EBUSY and leaves it unchanged.
    if (ctx == nullptr) {
        if (global_ctx.init != SUP_INIT_STATIC_INIT)
            return EBUSY;
        sup_log_no_ready = 0;
        ctx = &global_ctx;
    }
    ctx->init = SUP_INIT_DONE;
    // "/dev/qlog_" takes 10 characters and the NUL one, so a suffix longer than 21 characters is
    // cut.
    char path[device_path_size];
    const char *suffix = std::getenv("QLOG_DEVICE");
    if (suffix != nullptr)
        std::snprintf(path, sizeof path, "/dev/qlog_%s", suffix);
    else
        std::snprintf(path, sizeof path, "/dev/qlog_main");
    set_level(ctx, level_from_env(std::getenv("QLOG_LEVEL")));
    ctx->device = ozl_dev_open(path, O_WRONLY | O_CLOEXEC);
    // Under a board root the device is usually missing: keep the records readable then.
    ctx->text_fallback = ctx->device < 0 && ozl_board_root()[0] != '\0';
    // A device that cannot be opened is not an error here: the context stays usable and emit
    // decides what happens to its records.
    return 0;
}

extern "C" void sup_log_destroy_m(sup_log_ctx *ctx)
{
    // Null is ignored here, unlike in the other calls, so the global context cannot be closed this
    // way.
    if (ctx == nullptr || ctx->init == SUP_INIT_STATIC_INIT)
        return;
    if (ctx->device >= 0)
        ozl_dev_close(ctx->device);
    // Makes emit stop using the descriptor number, which the system may hand out again for another
    // file.
    ctx->device = -1;
    ctx->text_fallback = 0;
    ctx->init = SUP_INIT_STATIC_INIT;
}

extern "C" void sup_log_level_m(sup_log_ctx *ctx, int32_t level)
{
    if (ctx == nullptr) {
        ctx = &global_ctx;
        // Setting the global level before initialisation is a failed assertion, whereas logging
        // that early is just ignored.
        OZL_ASSERT_TEXT(ctx->init != SUP_INIT_STATIC_INIT, "ctx->init != SUP_INIT_STATIC_INIT");
    }
    set_level(ctx, level);
}

extern "C" int sup_log_vmsg_m_raw(sup_log_ctx *ctx, const char *tag, int32_t level, uint32_t color,
                                  const char *format, va_list args)
{
    ctx = text_context(ctx);
    // Higher levels are more verbose. Testing before formatting keeps suppressed records cheap.
    if (ctx == nullptr || level > get_level(ctx))
        return 0;
    // Formatting may change errno, and callers often log between a failed call and their own look
    // at it.
    int saved_errno = errno;
    char text[SUP_LOG_TEXT_MAX];
    int n = std::vsnprintf(text, sizeof text, format, args);
    size_t payload_len;
    // A formatting error still sends a record, with an empty text of one NUL byte.
    if (n < 0) {
        text[0] = '\0';
        payload_len = 1;
    } else {
        // The NUL is sent too: 5 characters give 6 bytes. A text that was cut fills the buffer,
        // with its NUL in the last byte.
        payload_len =
            static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) + 1 : sizeof text;
    }
    errno = saved_errno;
    // The device priority fills the low byte and the color starts at bit 8: level 1 with color 2
    // gives 0x203.
    uint32_t header = sup_log_device_priority(level) | (color << 8);
    emit(ctx, tag, header, nullptr, 0, text, payload_len);
    return 0;
}

extern "C" int sup_log_msg_m_raw(sup_log_ctx *ctx, const char *tag, int32_t level, uint32_t color,
                                 const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int r = sup_log_vmsg_m_raw(ctx, tag, level, color, format, args);
    va_end(args);
    return r;
}

extern "C" int sup_log_msg_raw(const char *tag, int32_t level, uint32_t color, const char *format,
                               ...)
{
    va_list args;
    va_start(args, format);
    int r = sup_log_vmsg_m_raw(nullptr, tag, level, color, format, args);
    va_end(args);
    return r;
}

extern "C" int sup_log_msg_nocolor_raw(const char *tag, int32_t level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int r = sup_log_vmsg_m_raw(nullptr, tag, level, 0, format, args);
    va_end(args);
    return r;
}

extern "C" int sup_log_binmsg_m_raw(sup_log_ctx *, const char *tag, int32_t level, uint32_t color,
                                    uint32_t format_code, const void *data, uint32_t length)
{
    // The context argument is not used: binary records go to the global context and follow its
    // level.
    sup_log_ctx *ctx = binary_context();
    if (ctx == nullptr || level > get_level(ctx))
        return 0;
    uint8_t extra[2];
    size_t extra_len = 0;
    // The low byte of the format code goes ahead of the data unless it is 0, and bit 31 asks for
    // the low byte of the length after it. Code 0x80000005 with 16 bytes of data puts 05 10 in
    // front.
    if ((format_code & 0xffu) != 0)
        extra[extra_len++] = static_cast<uint8_t>(format_code);
    if ((format_code & 0x80000000u) != 0)
        extra[extra_len++] = static_cast<uint8_t>(length);
    // The binary bit makes write_stderr print hex instead of treating the payload as text.
    uint32_t header = sup_log_device_priority(level) | (color << 8) | SUP_LOG_HDR_BINARY;
    emit(ctx, tag, header, extra, extra_len, data, length);
    return 0;
}

extern "C" int sup_log_binmsg_raw(const char *tag, int32_t level, uint32_t color,
                                  uint32_t format_code, const void *data, uint32_t length)
{
    return sup_log_binmsg_m_raw(nullptr, tag, level, color, format_code, data, length);
}

extern "C" int sup_log_binmsg_nocolor_raw(const char *tag, int32_t level, uint32_t format_code,
                                          const void *data, uint32_t length)
{
    return sup_log_binmsg_m_raw(nullptr, tag, level, 0, format_code, data, length);
}

extern "C" int sup_log_flags_m(sup_log_ctx *, uint32_t)
{
    return 0;
}
// There is nothing to flush, since emit writes each record at once and keeps no buffer.
extern "C" int sup_log_flush_m(sup_log_ctx *)
{
    return 0;
}
extern "C" int sup_log_callback_m(sup_log_ctx *, void *)
{
    return 0;
}
extern "C" void sup_log_callback_system_diag(void *) {}
