/*
 * Checks the UART_RT module from both ends: frames it posts are read back as binary log records,
 * and commands enter as raw bytes through uart_rt_rx_cback. A case triggers a post or a command,
 * then compares the bytes from traces() or looks at state the command should have changed. Since
 * traces() returns everything logged since the last clear, loops clear the log before each row.
 * The fixture resets the global stack state the cases share: buffers, command credit, capture and
 * callbacks.
 */
#include "azurn_hcidump.h"
#include "azurn_log.h"
#include "bt_hci_conn.h"
#include "blm_debug.h"
#include "blm_user_flash.h"
#include "bt_hci_cmd.h"
#include "bt_hci_host.h"
#include "btk_buf.h"
#include "board_tree.h"
#include "ram_users.h"
#include "log_capture.h"
#include "recorded_calls.h"
#include "stack_log.h"
#include "uart_rt.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

using azurn_testing::Bytes;

// Device path of the directory where the capture case finds hcidump.log; SetUp creates it inside
// the board tree before any capture can start.
constexpr const char *kUartRtRoot = "/data/azurnroot";

// Holds copies of tag and bytes, so a result stays usable after the log is cleared.
struct Trace {
    std::string tag;
    Bytes frame;
};

// The binary records logged since the last clear.
std::vector<Trace> traces()
{
    // Text lines and frames share one device; the binary bit in the header tells them apart, so
    // ordinary log text never disturbs the record counts.
    std::vector<Trace> out;
    for (const auto &r : log_capture::Device::at().records())
        if (r.header & SUP_LOG_HDR_BINARY)
            out.push_back({r.tag, Bytes(r.body.begin(), r.body.end())});
    return out;
}

// Each byte's value gives its offset (plus from, wrapping after 255), so the first bytes of a cut
// frame show where the copied data begins.
Bytes counting(size_t n, uint8_t from = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(from + i);
    return b;
}

class UartRt : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    // The log and the layer calls are emptied first, so that a case sees only what happens from
    // its own set-up on.
    void SetUp() override
    {
        azurn_testing::log_clear();
        azurn_testing::clear_layer_calls();
        // The link commands take the stack's buffers, which an earlier case's stack may have
        // freed at its exit, and stay in the command queue: the controller gives no credit.
        BtK_Buf_Init(nullptr);
        BtH_InitCommandFlow(&BtHHost, 0);
        BtHHost.BtHHC.NumCmdPkts = 0;
        tree_.mkdir(kUartRtRoot);
    }
    void TearDown() override
    {
        // With no credit, link commands are still queued here; dropping them keeps them from the
        // next case.
        BtH_ClearCommandQueue();
        Azurn_HciDump_Stop(0);
        // Both registrations are global and outlast the fixture.
        // ApplicationFramesReachTheCallbackPacked starts by expecting no callback, so a leftover
        // one would break it.
        UARTRT_InitAPPLcback(nullptr);
        UARTRT_InitBTTestSuiteAPPLcback(nullptr);
    }
    // One command frame: the command (low byte first), the payload length, the payload.
    static void command(uint16_t id, const Bytes &payload)
    {
        // For example, 0x0807 with payload {0} becomes 07 08 01 00. The length is a single byte,
        // so a payload must stay within 255 bytes.
        Bytes frame = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                       static_cast<uint8_t>(payload.size())};
        frame.insert(frame.end(), payload.begin(), payload.end());
        uart_rt_rx_cback(frame.data());
    }

    // The value itself is unused. The initialiser clears the log after the recorder above is built
    // and before tree_ below, as members are built in declaration order.
    bool started_ = (azurn_testing::log_clear(), true);
    testing_board::BoardTree tree_;
};

// Short frames are compared byte for byte. Parameters of 16 bits go low byte first, and 0xFFFF
// given to the 2p post leaves that parameter out.
TEST_F(UartRt, FramesHaveTheirFormats)
{
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    const Bytes obex = counting(80);
    const Bytes exti = counting(120);
    const Bytes sdp = counting(250);
    // Only the low byte of each number reaches the frame: 0x1101 becomes 1.
    const uint16_t scn[3] = {0x1101, 0x2202, 0x3303};
    // In 16-bit mode the length 2 counts words, and each word is sent high byte first: 0x1234
    // becomes 12 34.
    const uint16_t sap16[2] = {0x1234, 0xABCD};
    struct Case {
        const char *name;
        std::function<void()> post;
        const char *tag;
        Bytes frame;
    } cases[] = {
        {"2p none", [] { RT_Post_HCI_Event_2p(0x0E, 0xFFFF, 0xFFFF); }, "BT_HCI", {0x40, 0x0E}},
        {"2p a",
         [] { RT_Post_HCI_Event_2p(0x0E, 0x1234, 0xFFFF); },
         "BT_HCI",
         {0x40, 0x0E, 0x34, 0x12}},
        {"2pw ctrlr",
         [] { RT_Post_HCI_Event_2pw_Ctrlr(1, 2, 0x0304, 0x0506); },
         "BT_HCI",
         {0x44, 2, 1, 4, 3, 6, 5}},
        {"2pw addx",
         [&] { RT_Post_HCI_Event_2pw_Addx(9, 0x0102, 0x0304, address); },
         "BT_HCI",
         {0x40, 9, 2, 1, 4, 3, 1, 2, 3, 4, 5, 6}},
        {"4p addx none",
         [] { RT_Post_HCI_Event_4p_Addx(9, 0x0102, 3, 4, 5, nullptr); },
         "BT_HCI",
         {0x40, 9, 2, 1, 3, 4, 5}},
        {"l2cap sig in",
         [] { RT_Post_L2CAP_Sig(0, 1, 0x0203, 0x0405, 6, 7); },
         "BT_L2CAP",
         {0x50, 1, 3, 2, 5, 4, 6, 7}},
        {"a2mp out",
         [] { RT_Post_A2MP_Sig(1, 1, 2, 3, 4); },
         "BT_A2MP",
         {0xC0, 1, 2, 0, 3, 0, 4, 0}},
        {"scn", [&] { RT_Post_Knl_SCN(scn, 3); }, "BT", {0x30, 3, 1, 2, 3}},
        {"sap 16",
         [&] { RT_Post_SAP_Message(reinterpret_cast<const uint8_t *>(sap16), 2, 1); },
         "BT_SAP",
         {0x0A, 2, 0x12, 0x34, 0xAB, 0xCD}},
        {"test status", [] { RT_Post_TestSuiteStatus(0x0102, 4); }, "BT", {0x0B, 3, 9, 2, 1, 4}},
        {"appl",
         [] { RT_Post_APPL(reinterpret_cast<const uint8_t *>("ab"), 2); },
         "BT",
         {0x22, 2, 'a', 'b'}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        azurn_testing::log_clear();
        c.post();
        const auto t = traces();
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].tag, c.tag);
        EXPECT_EQ(t[0].frame, c.frame);
    }

    // Payloads too long for a frame. OBEX keeps 50 of 80 bytes, 53 with its three header bytes,
    // and its length byte gives the cut length. SDP frames stop at 200 bytes in total while their
    // length field still says 250.
    struct Cut {
        const char *name;
        std::function<void()> post;
        size_t size;
        Bytes head;
    } cuts[] = {
        {"obex request", [&] { RT_Post_OBEX_ReqPDU(7, obex.data(), 80); }, 53, {0x80, 7, 50, 0, 1}},
        {"exti", [&] { RT_Post_Exti_Message(5, exti.data(), 120); }, 93, {0x0B, 90, 5, 0, 1}},
        {"sdp with continuation",
         [&] { RT_Post_SDP_ReqPDU(1, 3, sdp.data(), 250, sdp.data(), 20); },
         200,
         {0x60, 3, 250, 0, 20, 0, 0, 1}},
        {"sdp",
         [&] { RT_Post_SDP_ReqPDU(0, 3, sdp.data(), 250, nullptr, 0); },
         200,
         {0x62, 3, 250, 0, 0, 1}},
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.name);
        azurn_testing::log_clear();
        c.post();
        const auto t = traces();
        ASSERT_EQ(t.size(), 1u);
        // Must be fatal: the next line steps over the head's length and would run past the end of
        // a shorter frame.
        ASSERT_EQ(t[0].frame.size(), c.size);
        EXPECT_EQ(Bytes(t[0].frame.begin(), t[0].frame.begin() + c.head.size()), c.head);
    }
}

TEST_F(UartRt, FramesAreDroppedAtWarningLevel)
{
    ozl_log_dyn_level_BT_HCI = SUP_LOG_WARN;
    RT_Post_HCI_Event(1);
    // The level is a global that outlasts the case; left at WARN it would silence BT_HCI frames in
    // later cases too.
    ozl_log_dyn_level_BT_HCI = SUP_LOG_INFO;
    RT_Post_HCI_Data();
    const auto t = traces();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].frame, (Bytes{0x41}));
}

// Fills two of the six blocks, so both real entries and placeholders appear in one frame.
TEST_F(UartRt, StoredUserListHasPlaceholdersUpToSixBlocks)
{
    ASSERT_EQ(quendo_init(nullptr), 1);
    azurn_testing::users_reset();
    // Record 0 gets address bytes 0x10 and RAM user 3, record 1 gets 0x20 and user 4. The
    // different numbers show that the frame carries the RAM user, not the record index.
    for (uint16_t n = 0; n < 2; ++n) {
        BLM_USER_FLASH_RECORD r{};
        memset(r.address, 0x10 * (n + 1), sizeof r.address);
        strcpy(r.name, n == 0 ? "first phone" : "pad");
        ASSERT_EQ(user_create(n, &r), 1);
        azurn_testing::load_ram_user(static_cast<uint16_t>(3 + n), n);
    }
    RT_Post_RegUserList();
    const auto t = traces();
    ASSERT_EQ(t.size(), 1u);
    const Bytes &f = t[0].frame;
    // Four header bytes, then six blocks of 18: user number (1), address (6), name length (1) and
    // name (10), 112 bytes in all.
    ASSERT_EQ(f.size(), 4u + 18u * 6u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0x0B, 0x57, 0, 5}));
    EXPECT_EQ(f[4], 3);
    EXPECT_EQ(Bytes(f.begin() + 5, f.begin() + 11), Bytes(6, 0x10));
    EXPECT_EQ(f[11], 10);
    // The eleven characters of "first phone" are cut to the ten a block holds.
    EXPECT_EQ(std::string(f.begin() + 12, f.begin() + 22), "first phon");
    // Second block's user number, at 4 + 18.
    EXPECT_EQ(f[22], 4);
    // Blocks without a user carry number 0xFF, a zero address and ten dashes as the name.
    for (size_t block = 2; block < 6; ++block) {
        SCOPED_TRACE(block);
        const auto b = f.begin() + 4 + 18 * block;
        EXPECT_EQ(b[0], 0xFF);
        EXPECT_EQ(Bytes(b + 1, b + 7), Bytes(6, 0));
        EXPECT_EQ(b[7], 10);
        EXPECT_EQ(std::string(b + 8, b + 18), "----------");
    }
}

TEST_F(UartRt, LoadedUserListHasThreeBlocks)
{
    azurn_testing::users_reset();
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    BltUser *u = azurn_testing::load_ram_user(4);
    ASSERT_NE(u, nullptr);
    azurn_testing::set_user_address(4, address);
    strcpy(u->name, "a rather long name");
    u->disconnState = 0xFF;
    BtH_Init_ConnTable();
    const uint16_t acl = BtH_Alloc_Conn(address, BTH_LINK_ACL);
    BtHConn[acl].linkType = BTH_LINK_ACL;
    BtHConn[acl].ConnHnd = 0x0021;
    // Both links use the address of user 4, which is what ties them to its block.
    const uint16_t sco = BtH_Alloc_Conn(address, BTH_LINK_SCO);
    BtHConn[sco].linkType = BTH_LINK_SCO;
    BtHConn[sco].ConnHnd = 0x0022;
    RT_Post_BLUserList();
    const auto t = traces();
    ASSERT_EQ(t.size(), 1u);
    const Bytes &f = t[0].frame;
    // Four header bytes and three blocks of 30.
    ASSERT_EQ(f.size(), 94u);
    const auto b = f.begin() + 4;
    EXPECT_EQ(Bytes(b, b + 6), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(b[6], 10);
    EXPECT_EQ(std::string(b + 7, b + 17), "a rather l");
    // The block gives the connection table index returned by BtH_Alloc_Conn, not the handle
    // 0x0021.
    EXPECT_EQ(b[17], acl);
    EXPECT_EQ(b[21], 0x1F);
    EXPECT_EQ(b[29], 2); // an SCO link
    EXPECT_EQ(b[30 + 29], 0) << "a free slot has no audio link";
    // The connection table and the RAM users are global, so the entries made here are removed for
    // later cases.
    BtH_Init_ConnTable();
    azurn_testing::users_reset();
}

// The payload byte of command 0x0807 selects the action: 0 starts the capture, 1 stops it and 2
// erases the file.
TEST_F(UartRt, CaptureStartStopAndErase)
{
    const std::string file = std::string(kUartRtRoot) + "/hcidump.log";
    command(0x0807, {0});
    EXPECT_EQ(Azurn_HciDump_isStarted(0), 1);
    command(0x0807, {2}); // erase while capturing: the capture goes on
    struct stat st;
    EXPECT_NE(stat(tree_.path(file).c_str(), &st), 0);
    EXPECT_EQ(Azurn_HciDump_isStarted(0), 1);
    command(0x0807, {1});
    EXPECT_EQ(Azurn_HciDump_isStarted(0), 0);

    // A second start and stop leaves a file behind, as no erase follows it.
    command(0x0807, {0});
    command(0x0807, {1});
    const std::string capture = tree_.read(file);
    // A btsnoop file opens with 16 bytes: an eight-byte identifier, a version and a datalink type.
    ASSERT_GE(capture.size(), 16u);
    // The explicit length 8 keeps the identifier's closing zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(capture.substr(0, 8), std::string("btsnoop\0", 8));
    for (const char *line : {"HCIDUMP:START", "HCIDUMP:STOP", "HCIDUMP:FLUSH"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(azurn_testing::logged("rt_post", line));
    }
}

TEST_F(UartRt, ApplicationFramesReachTheCallbackPacked)
{
    command(0x3000, {1, 2, 3});
    EXPECT_TRUE(
        testing_drivers::logged_containing("rt_post", "UARTRT_APPLcback null function pointer"));

    // Static because the callback is a plain function pointer, so the lambda cannot capture
    // locals.
    static Bytes got;
    static uint8_t got_length;
    UARTRT_InitAPPLcback([](uint8_t length, uint8_t *payload, uint8_t *) {
        got_length = length;
        got.assign(payload, payload + length);
    });
    command(0x3000, {7, 8, 9});
    EXPECT_EQ(got_length, 3);
    EXPECT_EQ(got, (Bytes{7, 8, 9}));
}

TEST_F(UartRt, TestSuiteReportsItsResult)
{
    // 29 bytes is the shortest payload the command accepts; ShortPayloadsDoNothing sends 28.
    Bytes payload(29, 0);
    memcpy(payload.data(), "\1\2\3\4\5\6", 6);
    payload[6] = 5; // test case 5
    payload[8] = 2; // suite 2
    command(0x0400, payload);
    // The address is stored even though no suite callback is installed yet.
    EXPECT_EQ(Bytes(BtTSBDAddr, BtTSBDAddr + 6), (Bytes{1, 2, 3, 4, 5, 6}));
    UARTRT_InitBTTestSuiteAPPLcback(
        [](uint8_t suite, uint16_t test) -> uint32_t { return suite + test; });
    command(0x0400, payload);
    const auto t = traces();
    // The log is not cleared between the two commands. Without a callback the reported result is
    // 4; with it, 2 + 5 = 7. The test number 5 goes out as 5, 0.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].frame, (Bytes{0x0B, 3, 9, 5, 0, 4}));
    EXPECT_EQ(t[1].frame, (Bytes{0x0B, 3, 9, 5, 0, 7}));
}

TEST_F(UartRt, LinkCommandsReachTheHciLayer)
{
    const Bytes address = {1, 2, 3, 4, 5, 6};
    Bytes with_type = address;
    // Command 0x0806 takes two bytes after the address, eight in all.
    with_type.insert(with_type.end(), {0x18, 0xCC});
    command(0x0801, address);
    command(0x0804, address);
    command(0x0808, address);
    command(0x0805, address);
    command(0x0806, with_type);
    // Each reaches the HCI layer, which without a link to the device records no call elsewhere.
    EXPECT_TRUE(azurn_testing::layer_calls().empty());
}

TEST_F(UartRt, AtDataGoesAfterByteFourteen)
{
    memset(rt_at_heap, 0, sizeof rt_at_heap);
    Bytes payload(9, 0);
    // Byte 7 holds the data length and the data starts at byte 9. Eighteen bytes fill offsets 14
    // to 31 of the heap.
    payload[7] = 20; // 20 bytes: 18 are kept
    const Bytes data = counting(20, 1);
    payload.insert(payload.end(), data.begin(), data.end());
    command(0x1403, payload);
    EXPECT_EQ(Bytes(rt_at_heap + 14, rt_at_heap + 32), Bytes(data.begin(), data.begin() + 18));
    EXPECT_EQ(rt_at_heap[13], 0);
}

// Payloads below a command's minimum must leave no layer call, frame, heap change or capture, only
// a log line saying what was needed.
TEST_F(UartRt, ShortPayloadsDoNothing)
{
    memset(rt_at_heap, 0, sizeof rt_at_heap);
    UARTRT_InitBTTestSuiteAPPLcback([](uint8_t, uint16_t) -> uint32_t { return 0; });
    struct Case {
        uint16_t id;
        size_t length;
    } cases[] = {{0x0400, 28}, {0x0801, 5}, {0x0802, 5}, {0x0804, 5}, {0x0805, 5},
                 {0x0806, 7},  {0x0807, 0}, {0x0808, 5}, {0x1401, 7}, {0x1403, 8},
                 {0x2800, 2},  {0x3800, 0}, {0x3C00, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        azurn_testing::log_clear();
        // Filled with ones, so that bytes copied by mistake would show in the zeroed heap.
        command(c.id, Bytes(c.length, 1));
        EXPECT_TRUE(azurn_testing::layer_calls().empty());
        EXPECT_TRUE(traces().empty());
        EXPECT_EQ(Bytes(rt_at_heap, rt_at_heap + 32), Bytes(32, 0));
        EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "needed"));
        EXPECT_EQ(Azurn_HciDump_isStarted(0), 0);
    }
    // AT data longer than the frame holds.
    Bytes at(12, 0);
    // Announces ten bytes while only three follow the nine-byte header; nothing is copied, not
    // even those three.
    at[7] = 10;
    command(0x1403, at);
    EXPECT_EQ(Bytes(rt_at_heap, rt_at_heap + 32), Bytes(32, 0));
    // A debug command of two bytes never reaches the interpreter.
    BLMDebugExchangeStringLength = 77;
    command(0x2800, {0x79, 0x00});
    // The marker value 77 is still there, so the command was dropped before it could set a length.
    EXPECT_EQ(BLMDebugExchangeStringLength, 77);
}

} // namespace
