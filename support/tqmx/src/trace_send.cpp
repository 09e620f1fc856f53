// The frame builders of the trace link: text, binary, dialog and sink frames, each built in the
// one send buffer under the send lock.
#include "tqmx/trace_link.h"

#include "ozl/ozl_assert.h"
#include "trace_link_internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

// Builds outgoing frames in the single buffer tx_buffer and hands them to uart_rt_send_message.
// The builders follow one path under the send lock: put_start writes the start pair and an
// optional colour, the builder adds its kind byte, fields and data, and finish appends the end
// pair and sends. The lock is held until the send call returns, because the next frame overwrites
// the same buffer. Text is cut to fit one frame, while RT_Post_Sink splits its data over several.
constexpr uint8_t kText = 0x02;
constexpr uint8_t kColoured = 0x24;
constexpr uint8_t kDialog = 0x23;
constexpr uint8_t kSinkConf = 0xA2;
constexpr uint8_t kSinkData = 0xA3;
// These limits keep a frame within 255 bytes: plain text takes 2 start, 2 header, 249 text and 2
// end bytes, and the four colour bytes lower the text to 245. Coloured binary comes to 2 + 4 + 1 +
// 246 + 2 = 255.
constexpr uint32_t kTextRoom = 249;
constexpr uint32_t kColouredTextRoom = 245;
constexpr uint32_t kBinRoom = 246;

uint8_t tx_buffer[TQMX_TX_BUFFER_SIZE];
// Shared by both sink kinds: 255 first, then 0 to 127 round.
uint32_t sink_sequence = 255;

// A colour byte of 0 would read as "no colour" on the host.
uint8_t colour_byte(uint32_t colour, int shift)
{
    // A colour of 0xFF0000 therefore goes out as 255, 1, 1.
    const uint8_t b = static_cast<uint8_t>(colour >> shift);
    return b == 0 ? 1 : b;
}

// Writes the start pair and, for a colour, its marker and bytes; the next position.
uint32_t put_start(uint32_t colour)
{
    uint32_t i = 0;
    tx_buffer[i++] = TQMX_FRAME_START0;
    tx_buffer[i++] = TQMX_FRAME_START1;
    if (colour != 0) {
        tx_buffer[i++] = kColoured;
        tx_buffer[i++] = colour_byte(colour, 16);
        tx_buffer[i++] = colour_byte(colour, 8);
        tx_buffer[i++] = colour_byte(colour, 0);
    }
    return i;
}

// Ends the frame at position i and sends it.
void finish(uint32_t i)
{
    tx_buffer[i++] = TQMX_FRAME_END0;
    tx_buffer[i++] = TQMX_FRAME_END1;
    uart_rt_send_message(tx_buffer, i);
}

int post_text(uint32_t colour, const char *format, va_list args)
{
    if (uart_rt_notransport() != 0)
        return 1;
    sup_mutex_lock(&tqmx::tx_mutex());
    uint32_t i = put_start(colour);
    tx_buffer[i++] = kText;
    const uint32_t len_at = i++;
    const uint32_t room = colour != 0 ? kColouredTextRoom : kTextRoom;
    // The size counts the terminating zero, which finish then overwrites with the end pair.
    // vsnprintf returns the untruncated length, hence the min below; an empty or failed result
    // sends no frame, yet the caller still gets 0.
    const int n = vsnprintf(reinterpret_cast<char *>(tx_buffer + i), room + 1, format, args);
    if (n > 0) {
        const uint32_t len = std::min(static_cast<uint32_t>(n), room);
        tx_buffer[len_at] = static_cast<uint8_t>(len);
        finish(i + len);
    }
    sup_mutex_unlock(&tqmx::tx_mutex());
    return 0;
}

void post_sink_frame(uint8_t kind, uint8_t sink_id, const uint8_t *data, uint32_t n)
{
    uint32_t i = put_start(0);
    tx_buffer[i++] = kind;
    tx_buffer[i++] = sink_id;
    tx_buffer[i++] = static_cast<uint8_t>(n);
    tx_buffer[i++] = static_cast<uint8_t>(sink_sequence);
    // 256 % 128 is 0, so the opening 255 never comes back; after 127 the count returns to 0.
    sink_sequence = (sink_sequence + 1) % 128;
    if (n != 0)
        std::memcpy(tx_buffer + i, data, n);
    finish(i + n);
}

} // namespace

namespace tqmx
{

uint32_t cut_before_end_pair(const uint8_t *data, uint32_t n)
{
    // For 01 E5 F6 02 the result is 2, which splits the pair between two pieces. The condition
    // keeps the look-ahead inside the data, and for n > 0 the result is at least 1, so the loop in
    // RT_Post_Sink always advances.
    for (uint32_t i = 0; i + 1 < n; ++i)
        if (data[i] == TQMX_FRAME_END0 && data[i + 1] == TQMX_FRAME_END1)
            return i + 1;
    return n;
}

} // namespace tqmx

extern "C" {

TQMX_API int RT_Post_Color_Printf(uint32_t colour, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int ret = post_text(colour, format, args);
    va_end(args);
    return ret;
}

TQMX_API int RT_Post_Dialog(uint8_t opcode, const void *data, uint32_t len)
{
    if (len > TQMX_DIALOG_MAX)
        ozl_assert("len <= 120", __FILE__, __LINE__, "RT_Post_Dialog");
    if (uart_rt_notransport() != 0)
        return 1;
    sup_mutex_lock(&tqmx::tx_mutex());
    uint32_t i = put_start(0);
    tx_buffer[i++] = kDialog;
    tx_buffer[i++] = opcode;
    tx_buffer[i++] = static_cast<uint8_t>(len);
    if (len != 0)
        std::memcpy(tx_buffer + i, data, len);
    finish(i + len);
    sup_mutex_unlock(&tqmx::tx_mutex());
    return 0;
}

TQMX_API int RT_Post_Color_Bin(uint32_t colour, uint8_t type, const void *data, int32_t len)
{
    if (uart_rt_notransport() != 0)
        return 1;
    // Data past 246 bytes is dropped, not split, and the frame carries no length byte.
    const uint32_t n = std::min(static_cast<uint32_t>(len), kBinRoom);
    sup_mutex_lock(&tqmx::tx_mutex());
    uint32_t i = put_start(colour);
    tx_buffer[i++] = type;
    if (n != 0)
        std::memcpy(tx_buffer + i, data, n);
    finish(i + n);
    sup_mutex_unlock(&tqmx::tx_mutex());
    return 0;
}

TQMX_API int rt_post_str_extended(void *, const uint8_t *colour_bytes, const char *argument,
                                  const char *format)
{
    // The first byte lands lowest, so red as 255, 0, 0 becomes 0x0000FF and is sent as 1, 1, 255.
    // Three zero bytes make colour 0, which sends the frame without a colour marker.
    const uint32_t colour = (static_cast<uint32_t>(colour_bytes[2]) << 16) |
                            (static_cast<uint32_t>(colour_bytes[1]) << 8) | colour_bytes[0];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return RT_Post_Color_Printf(colour, format, argument);
#pragma GCC diagnostic pop
}

TQMX_API int RT_Conf_Sink(uint8_t sink_id, const void *data, uint32_t len)
{
    sup_mutex_lock(&tqmx::tx_mutex());
    post_sink_frame(kSinkConf, sink_id, static_cast<const uint8_t *>(data),
                    std::min(len, kBinRoom));
    sup_mutex_unlock(&tqmx::tx_mutex());
    return 0;
}

TQMX_API void RT_Post_Sink(uint8_t sink_id, const void *data, int32_t len)
{
    if (len < 1 || uart_rt_notransport() != 0)
        return;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t remaining = static_cast<uint32_t>(len);
    while (remaining > 0) {
        // 500 bytes without an end pair go out as 246, 246 and 8. The lock is taken for each
        // piece, so frames from other threads may come between them.
        const uint32_t n = tqmx::cut_before_end_pair(p, std::min(remaining, kBinRoom));
        sup_mutex_lock(&tqmx::tx_mutex());
        post_sink_frame(kSinkData, sink_id, p, n);
        sup_mutex_unlock(&tqmx::tx_mutex());
        p += n;
        remaining -= n;
    }
}

} // extern "C"
