// The receive side of the trace link: finds host frames in the byte stream and hands each to
// the handler of its dispatch id.
#include "tqmx/trace_link.h"

#include "tqmx_log.h"
#include "trace_link_internal.h"

namespace
{

// Rebuilds host frames from the byte stream, one byte at a time. Outside a frame it looks for the
// start pair; inside, it stores bytes until the length field says the frame is complete, checks
// the end pair and passes the frame to the handler registered for its id. The assembler's state
// lasts across calls, so a frame may arrive in several pieces. The receive lock guards assembly
// and registration alike, and handlers run with it held.
struct Assembler {
    bool in_frame = false;
    uint8_t last[2] = {0, 0};
    uint16_t count = 0;
    uint16_t length = 0;
    uint8_t frame[TQMX_RX_BUFFER_SIZE];
};

Assembler assembler;
TQMX_RxHandler dispatch_table[TQMX_DISPATCH_DEFAULT + 1];

void leave_frame()
{
    assembler.in_frame = false;
    assembler.count = 0;
    assembler.length = 0;
}

void dispatch(uint8_t *frame)
{
    const uint32_t header = frame[0] | (static_cast<uint32_t>(frame[1]) << 8);
    // The id is the top two bits of the first byte and the low two of the second, cleared before
    // the id's own handler runs: C5 02 gives id 11 and arrives as 05 00. The default handler gets
    // the frame unchanged.
    const uint32_t id = (header >> 6) & 0xFu;
    if (dispatch_table[id] != nullptr) {
        frame[0] &= 0x3Fu;
        frame[1] &= 0xFCu;
        // The frame lies in the assembler's buffer, which the next frame overwrites, so a handler
        // must copy what it wants to keep.
        dispatch_table[id](frame);
        return;
    }
    OZL_LOG(POS, SUP_LOG_ERR, "Please register the Dispatch %d\n", static_cast<int>(id));
    if (dispatch_table[TQMX_DISPATCH_DEFAULT] != nullptr)
        dispatch_table[TQMX_DISPATCH_DEFAULT](frame);
}

void take_byte(uint8_t b)
{
    Assembler &a = assembler;
    if (!a.in_frame) {
        a.last[0] = a.last[1];
        a.last[1] = b;
        if (a.last[0] == TQMX_FRAME_START0 && a.last[1] == TQMX_FRAME_START1) {
            a.last[0] = a.last[1] = 0;
            a.in_frame = true;
            a.count = 0;
            a.length = 0;
        }
        return;
    }
    if (a.count == TQMX_RX_BUFFER_SIZE) {
        OZL_LOG(POS, SUP_LOG_ERR,
                "An excessively long frame has been received, unable to process it -> "
                "flushing it.");
        leave_frame();
        return;
    }
    a.frame[a.count++] = b;
    // The third byte is the length; if it is 0, the fourth byte times 256 replaces it, unless that
    // byte already begins the end pair of an empty frame. The frame is complete at length + 5
    // bytes: a length byte of 10 ends it at 15, a 0 followed by 1 at 261.
    if (a.count == 3)
        a.length = b;
    else if (a.count == 4 && a.length == 0 && b != TQMX_FRAME_END0)
        a.length = static_cast<uint16_t>(256u * b);
    if (a.count != a.length + 5u)
        return;
    if (a.frame[a.count - 2] == TQMX_FRAME_END0 && a.frame[a.count - 1] == TQMX_FRAME_END1)
        dispatch(a.frame);
    else
        OZL_LOG(POS, SUP_LOG_ERR,
                "A frame has been received but is malformed (size invalid) -> flushing it.");
    leave_frame();
}

} // namespace

namespace tqmx
{

void receive_assembler(int, uint8_t *bytes, uint32_t count)
{
    if (count == 0)
        return;
    sup_mutex_lock(&rx_mutex());
    for (uint32_t i = 0; i < count; ++i)
        take_byte(bytes[i]);
    sup_mutex_unlock(&rx_mutex());
}

} // namespace tqmx

extern "C" TQMX_API void UARTRT_Dispatch_Register(uint32_t id, TQMX_RxHandler handler,
                                                  const char *name)
{
    if (handler == nullptr) {
        OZL_LOG(POS, SUP_LOG_ERR, "The callback is NULL\n");
        return;
    }
    if (id > TQMX_DISPATCH_DEFAULT) {
        OZL_LOG(POS, SUP_LOG_ERR, "There is no this ID\n");
        return;
    }
    sup_mutex_lock(&tqmx::rx_mutex());
    OZL_LOG(POS, SUP_LOG_INFO, "Register the Dispatch ID=%d as %s\n", static_cast<int>(id), name);
    dispatch_table[id] = handler;
    sup_mutex_unlock(&tqmx::rx_mutex());
}
