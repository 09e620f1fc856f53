/*
 * Decodes command frames and hands each one to its handler. A frame is a two-byte id, a one-byte
 * payload length and the payload. uart_rt_rx_cback finds the id in the commands table, checks the
 * length against that row's minimum, widens the frame into the workspace and calls the handler
 * with a Command that views it. The minimum lets handlers read their fixed fields without further
 * tests, while at_data also checks the length its payload carries. The application and test suite
 * callbacks take part only once registered.
 */
#include "azurn_hcidump.h"
#include "azurn_log.h"
#include "blm_debug.h"
#include "blm_fmgt.h"
#include "bt_hci_conn.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_sco.h"
#include "tqmx/trace_link.h"
#include "uart_rt.h"

#include <array>
#include <cstring>

extern "C" {
UARTRT_APPL_CBACK UARTRT_APPLcback;
BTTESTSUITE_APPL_CBACK BTTestSuite_APPLcback;
uint8_t BtTSBDAddr[6];
uint8_t rt_at_heap[RT_AT_HEAP_SIZE];
}

namespace
{

const uint32_t header_size = 3;
const uint32_t workspace_slots = 2000;
const uint8_t disconnect_reason = 0x13;
const uint32_t at_heap_offset = 14;

// The frame being decoded, one byte per slot.
uint16_t workspace[workspace_slots];

// A view, not a copy: payload points into the workspace, which the next frame overwrites, so a
// handler must use or copy what it needs before it returns.
struct Command {
    uint16_t *payload;
    uint32_t length;
    // The frame as received, header included and still packed.
    uint8_t *frame;

    uint8_t byte(uint32_t i) const { return static_cast<uint8_t>(payload[i]); }
    // Low byte first: bytes 0x34, 0x12 give 0x1234.
    uint16_t word(uint32_t i) const { return static_cast<uint16_t>(byte(i) | byte(i + 1) << 8); }
    uint32_t dword(uint32_t i) const { return word(i) | static_cast<uint32_t>(word(i + 2)) << 16; }
    // Payload bytes 0 to 5 packed back into a device address.
    std::array<uint8_t, 6> address() const
    {
        std::array<uint8_t, 6> a;
        for (uint32_t i = 0; i < 6; ++i)
            a[i] = byte(i);
        return a;
    }
    uint16_t type() const { return word(6); }
};

// Commands whose address the tool sends for no action here.
void address_only(const Command &) {}

void test_suite(const Command &c)
{
    // Five values of four bytes from byte 9: the last starts at 9 + 4 * 4 = 25 and ends at byte
    // 28, hence the minimum of 29 in the table.
    uint32_t parameters[5];
    for (uint32_t i = 0; i < 5; ++i)
        parameters[i] = c.dword(9 + 4 * i);
    Bt_TestSuite_Start(c.address().data(), c.byte(8), c.word(6), parameters);
}

void acl_connect(const Command &c)
{
    // The array from address() is a temporary that lives until the call returns, so the pointer is
    // good only during the call; the other handlers pass it the same way.
    BtH_LP_ConnectReq(c.address().data());
}

void acl_disconnect(const Command &c)
{
    BtH_LP_DisconnectReq(c.address().data(), 0, 1, disconnect_reason);
}

void acl_packet_type(const Command &c)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "0x%04x ", 0xDADA);
    OZL_LOG(rt_post, SUP_LOG_INFO, "0x%04x ", c.type());
    uart_rt_flush();
    BtH_Change_ACL_PacketType(c.address().data(), c.type());
}

void sco_open(const Command &c)
{
    // This 0 and the 1 in esco_open are all that separates the two commands.
    BtH_Add_AudioSynchronous_Link(c.address().data(), 0);
}

void esco_open(const Command &c)
{
    BtH_Add_AudioSynchronous_Link(c.address().data(), 1);
}

void audio_close(const Command &c)
{
    BtH_Remove_Audio_Link(c.address().data());
}

void sco_packet_type(const Command &c)
{
    BtH_Change_SCO_PacketType(c.address().data(), c.type());
}

void capture(const Command &c)
{
    switch (c.byte(0)) {
    case 0:
        OZL_LOG(rt_post, SUP_LOG_INFO, "HCIDUMP:START");
        // Number 0, the one given the file, is started first and stopped last.
        Azurn_HciDump_Start(0, BLM_FMGT_GetHcidumpFile());
        Azurn_HciDump_Start(2, nullptr);
        Azurn_HciDump_Start(1, nullptr);
        break;
    case 1:
        OZL_LOG(rt_post, SUP_LOG_INFO, "HCIDUMP:STOP");
        Azurn_HciDump_Stop(2);
        Azurn_HciDump_Stop(1);
        Azurn_HciDump_Stop(0);
        break;
    case 2: {
        OZL_LOG(rt_post, SUP_LOG_INFO, "HCIDUMP:FLUSH");
        const char *file = BLM_FMGT_GetHcidumpFile();
        // The null test comes first, so the delete is not tried without a name; both cases end in
        // the same error line.
        if (file == nullptr || BLM_FMGT_DeleteFile(file) != 0)
            AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "HCI Dump flush failed!");
        break;
    }
    default:
        break;
    }
}

void log_byte(const Command &c)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "0x%04x ", c.byte(7));
}

void at_data(const Command &c)
{
    const uint32_t n = c.word(7);
    // n comes from the payload itself and must be checked before the copy. With a payload of 20
    // bytes, n = 11 just fits and n = 12 is refused. The sum is 32-bit and n at most 65535, so it
    // cannot wrap.
    if (9 + n > c.length) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "AT data of %u bytes in a payload of %u", n, c.length);
        return;
    }
    // Data beyond the end of rt_at_heap is cut off without a message.
    const uint32_t kept =
        n < RT_AT_HEAP_SIZE - at_heap_offset ? n : RT_AT_HEAP_SIZE - at_heap_offset;
    for (uint32_t i = 0; i < kept; ++i)
        rt_at_heap[at_heap_offset + i] = c.byte(9 + i);
}

void pack_payload(const Command &c)
{
    uart_rt_PackData(c.payload, c.length);
}

void debug_command(const Command &c)
{
    // The arguments go on unpacked, still one byte per 16-bit slot. The minimum length of 3 keeps
    // the subtraction from wrapping.
    BLM_Debug_TQMXInterpreter(c.word(0), c.byte(2), c.payload + 3,
                              static_cast<uint16_t>(c.length - 3));
}

void application(const Command &c)
{
    UARTRT_APPL_CBACK callback = UARTRT_APPLcback;
    if (callback == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "UARTRT_APPLcback null function pointer");
        return;
    }
    // Packing must come before the cast below, or the callback would see a padding byte after each
    // data byte. The length came from one frame byte, so its cast loses nothing.
    uart_rt_PackData(c.payload, c.length);
    callback(static_cast<uint8_t>(c.length), reinterpret_cast<uint8_t *>(c.payload), c.frame);
}

void streaming(const Command &c)
{
    if (c.byte(0) <= 7)
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "add STREAMING SUPPORT in azurn");
}

void streaming_any(const Command &)
{
    AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "add STREAMING SUPPORT in azurn");
}

void hid(const Command &c)
{
    if (c.byte(0) <= 7)
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "add HID SUPPORT in azurn");
}

// Each command with the payload bytes it reads.
const struct {
    uint16_t id;
    // Checked before the handler runs; raise it whenever a handler reads a later fixed byte.
    uint32_t minLength;
    void (*handle)(const Command &);
} commands[] = {
    {0x0001, 6, address_only},    {0x1C01, 6, address_only}, {0x2000, 6, address_only},
    {0x0400, 29, test_suite},     {0x0801, 6, acl_connect},  {0x0802, 6, acl_disconnect},
    {0x0803, 8, acl_packet_type}, {0x0804, 6, sco_open},     {0x0805, 6, audio_close},
    {0x0806, 8, sco_packet_type}, {0x0807, 1, capture},      {0x0808, 6, esco_open},
    {0x1401, 8, log_byte},        {0x1403, 9, at_data},      {0x2400, 0, pack_payload},
    {0x2800, 3, debug_command},   {0x3000, 0, application},  {0x3800, 1, streaming},
    {0x3801, 0, streaming_any},   {0x3C00, 1, hid},
};

} // namespace

extern "C" {

void uart_rt_PackData(uint16_t *slots, uint32_t count)
{
    // Packing in place works because the loop runs upwards: slot 3 is read from bytes 6 and 7 and
    // written to byte 3, part of slot 1, which has already been read.
    auto *bytes = reinterpret_cast<uint8_t *>(slots);
    for (uint32_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(slots[i]);
}

void uart_rt_UnPackData(const uint8_t *bytes, uint16_t *slots, uint32_t count)
{
    // The two buffers must not overlap, since writing slot 0 would cover byte 1 before it is read.
    for (uint32_t i = 0; i < count; ++i)
        slots[i] = bytes[i];
}

void uart_rt_rx_cback(uint8_t *frame)
{
    const uint16_t id = static_cast<uint16_t>(frame[0] | frame[1] << 8);
    const uint32_t length = frame[2];
    // An id that matches no row falls out of the loop and is dropped silently.
    for (const auto &command : commands) {
        if (command.id != id)
            continue;
        if (length < command.minLength) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "command 0x%04x: payload of %u bytes, %u needed",
                         id, length, command.minLength);
            return;
        }
        // At most 3 + 255 = 258 slots are filled, well within the workspace.
        uart_rt_UnPackData(frame, workspace, header_size + length);
        command.handle(Command{workspace + header_size, length, frame});
        return;
    }
}

void UARTRT_InitAPPLcback(UARTRT_APPL_CBACK callback)
{
    UARTRT_APPLcback = callback;
}

void UARTRT_InitBTTestSuiteAPPLcback(BTTESTSUITE_APPL_CBACK callback)
{
    BTTestSuite_APPLcback = callback;
}

void Bt_TestSuite_Start(const uint8_t *address, uint8_t suite, uint16_t testCase, const uint32_t *)
{
    std::memcpy(BtTSBDAddr, address, sizeof BtTSBDAddr);
    const BTTESTSUITE_APPL_CBACK callback = BTTestSuite_APPLcback;
    // Posted unchanged when no callback is registered, or when suite 0 is asked for test case 0.
    uint32_t result = 4;
    if (suite != 0) {
        if (callback != nullptr)
            result = callback(suite, testCase);
    } else {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Running test case %d", testCase);
        if (callback != nullptr && testCase != 0)
            result = callback(0, testCase);
    }
    RT_Post_TestSuiteStatus(testCase, static_cast<uint8_t>(result));
}

void BLM_RUI_PTD_Init(void) {}
void BLM_RUI_PTD_Destroy(void) {}
void BLM_RUI_PTD_Log(void) {}
void BTEST_runtests(void) {}

} // extern "C"
