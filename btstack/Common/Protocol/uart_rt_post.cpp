/*
 * Turns protocol events into binary trace frames. A post function creates a Frame with the
 * protocol's tag and a type byte, then appends its fields, 16-bit values mostly low byte first.
 * The frame is logged when it is destroyed: at the end of the statement for an unnamed one, at the
 * end of the function for a named one. Variable payloads are cut before they are written, so that
 * length bytes and contents can be kept in step.
 */
#include "uart_rt.h"
#include "uart_rt_frame.h"

#include <algorithm>

using uart_rt::Frame;

namespace
{

const uint8_t exti_type = 0x0B;
// Counts values, not bytes: 90 values of 16 bits make 180 bytes, which still fit the one-byte
// length field and the buffer.
const uint16_t exti_max = 90;
const uint16_t obex_max = 50;
const uint16_t sap_max = 30;
// Leaves room for the type byte and one count byte.
const uint16_t data_max = RT_TX_HEAP_SIZE - 2;
const uint8_t test_suite_status_id = 9;

} // namespace

extern "C" {

void RT_Post_HCI_Event(uint8_t code)
{
    Frame(UART_RT_TAG(BT_HCI), 0x01).u8(code);
}

void RT_Post_HCI_Event_2p(uint8_t code, uint16_t a, uint16_t b)
{
    Frame f(UART_RT_TAG(BT_HCI), 0x40);
    f.u8(code);
    // 0xFFFF means absent and cannot be sent as a value. If one of the two is missing, the frame
    // does not show which.
    if (a != 0xFFFF)
        f.u16(a);
    if (b != 0xFFFF)
        f.u16(b);
}

void RT_Post_HCI_Event_2pw_Ctrlr(uint8_t c0, uint8_t c1, uint16_t a, uint16_t b)
{
    // The code bytes go out in reverse: c0 = 1 and c1 = 2 are written as 02 01.
    Frame(UART_RT_TAG(BT_HCI), 0x44).u8(c1).u8(c0).u16(a).u16(b);
}

void RT_Post_HCI_Event_2pw_Addx(uint8_t code, uint16_t a, uint16_t b, const uint8_t *address)
{
    Frame(UART_RT_TAG(BT_HCI), 0x40).u8(code).u16(a).u16(b).address(address);
}

void RT_Post_HCI_Event_4p(uint8_t code, uint16_t a, uint16_t b, uint8_t c, uint8_t d)
{
    Frame(UART_RT_TAG(BT_HCI), 0x40).u8(code).u16(a).u16(b).u8(c).u8(d);
}

void RT_Post_HCI_Event_4pw_Ctrlr(uint8_t c0, uint8_t c1, uint16_t a, uint16_t b, uint8_t c,
                                 uint8_t d)
{
    Frame(UART_RT_TAG(BT_HCI), 0x44).u8(c1).u8(c0).u16(a).u16(b).u8(c).u8(d);
}

void RT_Post_HCI_Event_4p_Addx(uint8_t code, uint16_t a, uint8_t b, uint8_t c, uint8_t d,
                               const uint8_t *address)
{
    Frame(UART_RT_TAG(BT_HCI), 0x40).u8(code).u16(a).u8(b).u8(c).u8(d).address(address);
}

void RT_Post_HCI_Data(void)
{
    Frame(UART_RT_TAG(BT_HCI), 0x41);
}

void RT_Post_HCI_Manufacturer(uint8_t a, uint8_t b, uint16_t c)
{
    Frame(UART_RT_TAG(BT_HCI), 0x43).u8(a).u8(b).u16(c);
}

void RT_Post_L2CAP_Control(uint8_t a, uint16_t b, uint16_t c)
{
    Frame(UART_RT_TAG(BT_L2CAP), 0x48).u8(a).u16(b).u16(c);
}

void RT_Post_L2CAP_Sig(uint8_t direction, uint8_t a, uint16_t b, uint16_t c, uint8_t d, uint8_t e)
{
    Frame(UART_RT_TAG(BT_L2CAP), direction != 0 ? 0x49 : 0x50).u8(a).u16(b).u16(c).u8(d).u8(e);
}

void RT_Post_L2CAP_ChDump(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e, uint8_t f)
{
    Frame(UART_RT_TAG(BT_L2CAP), 0x52).u16(a).u16(b).u16(c).u16(d).u16(e).u8(f);
}

void RT_Post_A2MP_Sig(uint8_t direction, uint8_t a, uint16_t b, uint16_t c, uint16_t d)
{
    Frame(UART_RT_TAG(BT_A2MP), direction != 0 ? 0xC0 : 0xC1).u8(a).u16(b).u16(c).u16(d);
}

void RT_Post_RFCOMM_Sig(uint8_t a, uint8_t b, uint8_t c)
{
    Frame(UART_RT_TAG(BT_RFCOMM), 0x70).u8(a).u8(b).u8(c);
}

void RT_Post_RFCOMM_Sig_Xp(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    Frame(UART_RT_TAG(BT_RFCOMM), 0x71).u8(a).u8(b).u8(c).u8(d);
}

void RT_Post_SDP_ReqPDU(uint8_t direction, uint8_t transaction, const uint8_t *parameters,
                        uint16_t parameterLength, const uint8_t *continuation,
                        uint16_t continuationLength)
{
    // Type, transaction and parameter length take 4 bytes; the continuation's length adds 2 and is
    // left out when there is none.
    const uint32_t header = continuationLength != 0 ? 6 : 4;
    uint32_t kept = parameterLength;
    if (header + kept > RT_TX_HEAP_SIZE - 1)
        kept = RT_TX_HEAP_SIZE - header;
    // The parameters come first and the continuation gets what is left: 150 and 60 bytes behind a
    // 6-byte header are written as 150 and 44, while 300 parameter bytes are cut to 194 and leave
    // nothing.
    const uint32_t continued =
        std::min<uint32_t>(continuationLength, RT_TX_HEAP_SIZE - header - kept);
    Frame f(UART_RT_TAG(BT_SDP), direction != 0 ? 0x60 : 0x62);
    f.u8(transaction).u16(parameterLength);
    if (continuationLength != 0)
        f.u16(continuationLength);
    f.bytes(parameters, kept).bytes(continuation, continued);
}

void RT_Post_SDP_RspPDU(uint8_t direction, uint8_t transaction, const uint16_t *values,
                        uint16_t count, uint16_t d)
{
    // The fields before the values take 6 bytes, so 97 values fill the buffer exactly: 6 + 2 * 97
    // = 200. The count field still carries the uncut count.
    const uint32_t written = 6u + 2u * count >= RT_TX_HEAP_SIZE ? 97u : count;
    Frame f(UART_RT_TAG(BT_SDP), direction != 0 ? 0x61 : 0x63);
    f.u8(transaction).u16(count).u16(d);
    for (uint32_t i = 0; i < written; ++i)
        f.u16(values[i]);
}

void RT_Post_Knl_SCN(const uint16_t *values, uint8_t n)
{
    // n can reach 255 but only 198 values fit. The count byte keeps n itself, and each value is
    // reduced to its low byte.
    const uint32_t kept = std::min<uint32_t>(n, data_max);
    Frame f(UART_RT_TAG(BT), 0x30);
    f.u8(n);
    for (uint32_t i = 0; i < kept; ++i)
        f.u8(static_cast<uint8_t>(values[i]));
}

void RT_Post_OBEX_ReqPDU(uint8_t a, const uint8_t *data, uint16_t length)
{
    // The length byte carries the cut length: 120 bytes of data are reported as 50.
    const uint16_t m = std::min(length, obex_max);
    Frame(UART_RT_TAG(BT_OBEX), 0x80).u8(a).u8(static_cast<uint8_t>(m)).bytes(data, m);
}

void RT_Post_OBEX_RspPDU(uint8_t a, uint8_t b, const uint8_t *data, uint16_t length)
{
    const uint16_t m = std::min(length, obex_max);
    Frame(UART_RT_TAG(BT_OBEX), 0x81).u8(a).u8(b).u8(static_cast<uint8_t>(m)).bytes(data, m);
}

void RT_Post_SAP_Message(const uint8_t *data, uint16_t length, uint8_t as16Bit)
{
    const uint16_t m = std::min(length, sap_max);
    Frame f(UART_RT_TAG(BT_SAP), 0x0A);
    // Counts values in both forms, so with as16Bit set twice as many bytes follow, and data must
    // hold two bytes per value.
    f.u8(static_cast<uint8_t>(m));
    if (as16Bit == 0) {
        f.bytes(data, m);
        return;
    }
    // Two bytes per value in memory order, written most significant first.
    for (uint16_t i = 0; i < m; ++i)
        f.be16(static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8));
}

void RT_Post_Exti_Message(uint8_t id, const uint8_t *data, uint16_t length)
{
    // Null data still sends a frame, with length 0 and the id.
    const uint16_t m = data != nullptr ? std::min(length, exti_max) : 0;
    Frame(UART_RT_TAG(BT), exti_type).u8(static_cast<uint8_t>(m)).u8(id).bytes(data, m);
}

void RT_Post_Exti_MessageU16(uint8_t id, const uint16_t *values, uint16_t count)
{
    const uint16_t m = values != nullptr ? std::min(count, exti_max) : 0;
    Frame f(UART_RT_TAG(BT), exti_type);
    // The length is given in bytes here, unlike the SAP message's count of values.
    f.u8(static_cast<uint8_t>(2 * m)).u8(id);
    for (uint16_t i = 0; i < m; ++i)
        f.u16(values[i]);
}

void RT_Post_TestSuiteStatus(uint16_t testCase, uint8_t result)
{
    // Low byte first: test case 0x0102 with result 1 becomes 02 01 01, and the whole frame 0B 03
    // 09 02 01 01.
    const uint8_t data[3] = {static_cast<uint8_t>(testCase), static_cast<uint8_t>(testCase >> 8),
                             result};
    RT_Post_Exti_Message(test_suite_status_id, data, sizeof data);
}

void RT_Post_ExtCmds(uint8_t a, uint8_t b)
{
    Frame(UART_RT_TAG(BT), 0x0C).u8(a).u8(b);
}

void RT_Post_APPL(const uint8_t *data, uint16_t length)
{
    // At most 198 bytes are kept, so the length fits its single byte and matches what is written.
    const uint16_t m = std::min(length, data_max);
    Frame(UART_RT_TAG(BT), 0x22).u8(static_cast<uint8_t>(m)).bytes(data, m);
}

} // extern "C"
