// The receive path: framing, the start-up synchronisation and the hand-over by packet type.
#include "uart_bt.h"
#include "uart_bt_receiver.h"

#include "azurn_assert.h"
#include "azurn_hcidump.h"
#include "azurn_log.h"
#include "azurn_record.h"
#include "azurn_uart_ids.h"
#include "btk_buf.h"
#include "ozl/uart.h"

#include <string.h>

namespace
{

// The packet type bytes that precede each packet on the UART.
constexpr uint8_t kCommand = 1;
constexpr uint8_t kUartRxAcl = 2;
constexpr uint8_t kSco = 3;
constexpr uint8_t kEvent = 4;

// Progress of the start-up match: 0 waits for the event type byte, 1 for the event code, 2 is
// inside the reset event, 3 inside a vendor event.
uint32_t sync_state;   // 0 to 3
uint32_t reset_state;  // 0 to 4
uint32_t vendor_state; // 0 to 3
// Template of the awaited event, without its type byte. Bytes 2 and 5 are overwritten with the
// received ones before it is delivered.
uint8_t reset_event[6] = {0x0E, 0x04, 0x00, 0x03, 0x0C, 0x00};
const uint8_t vendor_event_a[3] = {0xFF, 0x01, 0x00};
uint8_t vendor_event_b[4] = {0xFF, 0x02, 0x05, 0x00};

BtHHostCtx *context(void *arg)
{
    return static_cast<BtHHostCtx *>(arg);
}

// The state goes off first, so that UART_Bluetooth_Receive_cb ignores bytes that still come in
// while the line is stopped and flushed. HCI is told last, when receiving has already ended.
void lose_sync(int uart, BtHHostCtx *ctrl)
{
    uart_bt_set_state(UART_BT_RX_OFF);
    UART_Stop_Receive(uart);
    UART_Flush(uart);
    OZL_LOG_COLOR(rt_post, SUP_LOG_INFO, AZURN_LOG_RED, "ERROR: Uart %d desynchronized", uart);
    if (const UART_BT_RECEIVER *hci = UART_Bluetooth_Receiver())
        hci->stream_lost(ctrl);
}

// A packet to HCI's handler, or freed when HCI has none in force.
void hand_over(void (*UART_BT_RECEIVER::*handler)(BLM_BUF *, BtHHostCtx *), BLM_BUF *buf,
               BtHHostCtx *ctrl)
{
    const UART_BT_RECEIVER *hci = UART_Bluetooth_Receiver();
    if (hci != nullptr)
        (hci->*handler)(buf, ctrl);
    else
        BtK_Buf_FreeEx(buf);
}

// Takes ownership of buf: it ends up with HCI or is freed on each path.
void dispatch(uint8_t type, BLM_BUF *buf, BtHHostCtx *ctrl)
{
    if (!AZURN_CHECK(ctrl != nullptr && buf != nullptr, "ctrl != NULL && buf != NULL")) {
        BtK_Buf_FreeEx(buf);
        return;
    }
    // The capture records the packet as on the wire, type byte first.
    --buf->b_datap;
    // The type byte goes into the headroom that packet_buffer reserved. Pointer and length are put
    // back after the recording, because HCI's handlers expect the packet behind its type byte: a
    // 6-byte event is recorded as 7 bytes and handed over as 6.
    buf->b_datap[0] = type;
    ++buf->b_datalen;
    Azurn_HciDump_Data(1, buf);
    ++buf->b_datap;
    --buf->b_datalen;
    switch (type) {
    case kUartRxAcl:
        hand_over(&UART_BT_RECEIVER::acl, buf, ctrl);
        break;
    case kSco:
        hand_over(&UART_BT_RECEIVER::sco, buf, ctrl);
        break;
    case kEvent:
        hand_over(&UART_BT_RECEIVER::event, buf, ctrl);
        break;
    // The SDIO path also lets types 1 and 0x40 through; they are recorded above and end here.
    default:
        OZL_LOG(rt_post, SUP_LOG_INFO, "Error bluetooth callback: unknown packet type (%d)", type);
        BtK_Buf_FreeEx(buf);
        break;
    }
}

// A one-node buffer for a packet of size bytes, with room for the type byte in front, holding
// the first length bytes.
BLM_BUF *packet_buffer(const uint8_t *bytes, uint32_t length, uint32_t size)
{
    BLM_BUF *buf = BtK_Buf_TryAllocEx(size, UART_BT_HEADROOM);
    if (buf != nullptr) {
        memcpy(buf->b_datap, bytes, length);
        // The length covers only what has been copied, not the size allocated; receive_packet adds
        // the payload once it is read.
        buf->b_datalen = length;
    }
    return buf;
}

// Ends the synchronisation by handing HCI the matched event, rebuilt from its template because the
// bytes were consumed one by one.
void deliver_template(const uint8_t *event, uint32_t length, BtHHostCtx *ctrl)
{
    BLM_BUF *buf = packet_buffer(event, length, length);
    // Running is set before the event reaches HCI, so whatever the controller sends next is framed
    // as packets. It is set even without a buffer: then the event is lost, but the synchronisation
    // is still over.
    uart_bt_set_state(UART_BT_RX_RUNNING);
    if (buf == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "Can't allocate buffer, try to increase the size of pool");
        return;
    }
    dispatch(kEvent, buf, ctrl);
}

// The byte that broke a match may itself begin the next event, so it is tested here: in 04 04 0E
// the second 04 restarts the match and 0E continues it. Callers pass 0 to start afresh.
void restart_sync(uint8_t byte)
{
    reset_state = 0;
    vendor_state = 0;
    sync_state = byte == kEvent ? 1 : 0;
}

// Matches the bytes after 04 0E, one per call. The sequence 04 01 03 0C 00 passes through states 0
// to 4 and delivers 0E 04 01 03 0C 00; a wrong byte restarts the whole match.
void wait_reset_event(uint8_t x, BtHHostCtx *ctrl)
{
    switch (reset_state) {
    case 0:
        if (x == 0x04) {
            reset_state = 1;
            return;
        }
        break;
    case 1:
        // This byte may have any value and is passed on as received.
        reset_event[2] = x;
        reset_state = 2;
        return;
    case 2:
        if (x == 0x03) {
            reset_state = 3;
            return;
        }
        break;
    case 3:
        if (x == 0x0C) {
            reset_state = 4;
            return;
        }
        break;
    case 4:
        // The last byte is not judged here either; HCI gets it in the event. The match is reset
        // before delivery, so the next synchronisation starts from state 0.
        reset_event[5] = x;
        restart_sync(0);
        deliver_template(reset_event, sizeof reset_event, ctrl);
        return;
    default:
        AZURN_CHECK(false, "FALSE UART_Bluetooth_Receive_cb_WaitResetEvent");
        break;
    }
    restart_sync(x);
}

// Matches the bytes after 04 FF. Two forms are accepted: 01 00, and 02 05 followed by 00, 01 or
// 02.
void wait_vendor_event(uint8_t x, BtHHostCtx *ctrl)
{
    switch (vendor_state) {
    case 0:
        if (x == 0x01 || x == 0x02) {
            // The byte doubles as the next state: 1 leads to the first form, 2 to the second.
            vendor_state = x;
            return;
        }
        break;
    case 1:
        if (x == 0x00) {
            restart_sync(0);
            deliver_template(vendor_event_a, sizeof vendor_event_a, ctrl);
            return;
        }
        break;
    case 2:
        if (x == 0x05) {
            vendor_state = 3;
            return;
        }
        break;
    case 3:
        if (x <= 0x02) {
            // Keeps the received value in the template: 04 FF 02 05 01 is delivered as FF 02 05
            // 01.
            vendor_event_b[3] = x;
            restart_sync(0);
            deliver_template(vendor_event_b, sizeof vendor_event_b, ctrl);
            return;
        }
        break;
    default:
        AZURN_CHECK(false, "FALSE UART_Bluetooth_Receive_cb_WaitInfineonEvent");
        break;
    }
    restart_sync(x);
}

// Takes one byte per call and keeps its place in the three state variables, so the event may
// arrive spread over many callbacks.
void synchronize(uint8_t x, BtHHostCtx *ctrl)
{
    switch (sync_state) {
    case 0:
        restart_sync(x);
        break;
    case 1:
        if (x == 0x0E)
            sync_state = 2;
        else if (x == 0xFF)
            sync_state = 3;
        else
            restart_sync(x);
        break;
    case 2:
        wait_reset_event(x, ctrl);
        break;
    case 3:
        wait_vendor_event(x, ctrl);
        break;
    default:
        restart_sync(x);
        break;
    }
}

// Exactly n bytes, or false with what arrived in *got.
bool read_exact(int uart, uint8_t *dst, uint32_t n, uint32_t *got)
{
    // UART_Read takes the wanted length and gives back the length read, so a short read counts as
    // a failure even when the call returns 0.
    uint32_t length = n;
    const bool whole = UART_Read(uart, dst, &length) == 0 && length == n;
    *got = whole ? n : length;
    return whole;
}

// The payload of a packet no buffer could take: read and dropped, so framing holds.
bool skip(int uart, uint32_t n)
{
    uint8_t scratch[64];
    while (n > 0) {
        // Works through the payload in pieces of the scratch size: 150 bytes are read as 64, 64
        // and 22.
        const uint32_t piece = n < sizeof scratch ? n : static_cast<uint32_t>(sizeof scratch);
        uint32_t got;
        if (!read_exact(uart, scratch, piece, &got))
            return false;
        n -= piece;
    }
    return true;
}

// How a packet type is framed: the header's size without the type byte, and the name used in the
// log.
struct Framing {
    uint8_t type;
    uint32_t header;
    const char *name;
};

// Events carry their length in the second header byte, SCO in the third, ACL in two bytes, low
// byte first: header 2A 20 05 01 gives 0x0105, or 261 bytes.
uint32_t payload_length(uint8_t type, const uint8_t *header)
{
    switch (type) {
    case kEvent:
        return header[1];
    case kUartRxAcl:
        return static_cast<uint32_t>(header[2] | (header[3] << 8));
    default:
        return header[2];
    }
}

// Reads the rest of a packet whose type byte has already been taken. It must leave the line at the
// next type byte or give the stream up through lose_sync, since nothing else marks where a packet
// begins.
void receive_packet(int uart, const Framing &f, BtHHostCtx *ctrl)
{
    uint8_t *header = UART_Bluetooth_buffer;
    uint32_t got;
    if (!read_exact(uart, header, f.header, &got)) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Wrong length in %s first UART_Read", f.name);
        lose_sync(uart, ctrl);
        return;
    }
    const uint32_t length = payload_length(f.type, header);
    // The header was the whole packet, so returning here keeps the framing.
    if (f.type == kUartRxAcl && length == 0) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Empty ACL packet received");
        return;
    }
    if (f.type == kSco && length == 0) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Empty SCO packet");
        return;
    }
    // Only ACL needs this limit: the other lengths are a single byte and cannot exceed 255.
    if (f.type == kUartRxAcl && length > UART_BT_ACL_MAX) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Invalid length in ACL received packet");
        lose_sync(uart, ctrl);
        return;
    }
    // The receive task never waits for a buffer: credits come back only through it.
    BLM_BUF *buf = packet_buffer(header, f.header, f.header + length);
    if (buf == nullptr) {
        if (f.type == kSco)
            AZURN_LOG_AT(rt_post, SUP_LOG_ERR,
                         "Can't allocate SCO buffer, try to increase the size of pool");
        else
            AZURN_LOG_AT(rt_post, SUP_LOG_ERR,
                         "Can't allocate buffer, try to increase the size of pool");
        if (!skip(uart, length))
            lose_sync(uart, ctrl);
        return;
    }
    // The payload lands right behind the header copied by packet_buffer, so HCI gets both in one
    // piece.
    const bool whole = read_exact(uart, buf->b_datap + f.header, length, &got);
    buf->b_datalen += got;
    if (!whole) {
        // Every parser above would read past the bytes that arrived.
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Wrong length in %s payload UART_Read (%u of %u)",
                     f.name, static_cast<unsigned>(got), static_cast<unsigned>(length));
        BtK_Buf_FreeEx(buf);
        lose_sync(uart, ctrl);
        return;
    }
    dispatch(f.type, buf, ctrl);
}

} // namespace

AZURN_RECORD_CALLS(UART_BT_RECEIVER, UART_Bluetooth_RegisterReceiver, UART_Bluetooth_Receiver)

extern "C" {

UART_BT_HOOK uart_btm_hook;
// Holds the header being read; the longest, ACL's, takes 4 bytes. It is shared by all calls, as
// are the match states, so two receive calls must not overlap.
uint8_t UART_Bluetooth_buffer[5];

// Gives back the hook it replaces, so that a caller can restore it later. Null removes the hook.
UART_BT_HOOK UART_Bluetooth_SetHook(UART_BT_HOOK hook)
{
    UART_BT_HOOK previous = uart_btm_hook;
    uart_btm_hook = hook;
    return previous;
}

void UART_Bluetooth_Receive_cb(int uartId, uint8_t *bytes, uint32_t count, void *arg)
{
    if (uart_bt_get_state() == UART_BT_RX_OFF)
        return;
    // The hook is looked up again for each byte, because it may remove itself. If it does so after
    // the first of 3 bytes, the other 2 continue below.
    while (count > 0 && uart_btm_hook != nullptr) {
        uart_btm_hook(*bytes);
        ++bytes;
        --count;
    }
    if (count == 0)
        return;
    BtHHostCtx *ctrl = context(arg);
    // From here on only bytes[0] is used. While synchronising, the UARTs other than Bluetooth's
    // are ignored; once running, the rest of the packet is fetched with UART_Read.
    if (uart_bt_get_state() == UART_BT_RX_SYNC) {
        if (static_cast<uint32_t>(uartId) == UART_Bluetooth_Get_Id())
            synchronize(bytes[0], ctrl);
        return;
    }
    switch (const uint8_t type = bytes[0]) {
    case kEvent:
        receive_packet(uartId, {kEvent, 2, "EVT"}, ctrl);
        break;
    case kUartRxAcl:
        receive_packet(uartId, {kUartRxAcl, 4, "ACL"}, ctrl);
        break;
    case kSco:
        receive_packet(uartId, {kSco, 3, "SCO"}, ctrl);
        break;
    // Commands travel only from host to controller, so this type coming in means that the framing
    // is lost.
    case kCommand:
        lose_sync(uartId, ctrl);
        break;
    default:
        OZL_LOG(rt_post, SUP_LOG_INFO, "Unknown HCI packet (0x%x), UART %d desynchronized", type,
                uartId);
        lose_sync(uartId, ctrl);
        break;
    }
}

// Packets arrive here whole, with the type apart, so there is nothing to frame and no receive
// state to consult.
void SDIO_Bluetooth_Receive_cb(int transportId, uint8_t type, const uint8_t *data, uint32_t length,
                               void *arg)
{
    if ((type < kCommand || type > kEvent) && type != 0x40) {
        OZL_LOG(rt_post, SUP_LOG_INFO,
                "Error bluetooth callback (sdio id=%d): unknown packet type (%d)", transportId,
                type);
        AZURN_CHECK(false, "FALSE");
        return;
    }
    // The packet is copied, so data stays the caller's.
    BLM_BUF *buf = packet_buffer(data, length, length);
    if (buf == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR,
                     "Can't allocate buffer, try to increase the size of pool");
        return;
    }
    dispatch(type, buf, context(arg));
}
}
