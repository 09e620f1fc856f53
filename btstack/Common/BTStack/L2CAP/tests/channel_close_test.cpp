// Closing and freeing BR/EDR channels, the security levels of their PSMs, and the upper
// layer's send and buffer interface.
#include "bredr_bench.h"

#include "bt_l2cap_modes.h"
#include "eventually.h"
#include "fresh_process.h"
#include "ram_users.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace
{

using namespace bredr_bench;

// RFCOMM's and SDP's records as a test plays them: each question recorded in order, with the
// peer's last address byte or the service key.
std::vector<std::string> asked;

// Pads to two lowercase digits: 2 gives "02", so a key of four one-byte values reads as eight
// digits, such as "da7aba5e".
std::string hex(uint32_t v)
{
    char text[12];
    snprintf(text, sizeof text, "%02x", static_cast<unsigned>(v));
    return text;
}

// The lambdas capture nothing, as they must to convert to plain function pointers, and so reach
// the log only through the namespace-level asked. Their answers are fixed (2, 4, 1 and 2 from top
// to bottom), and the tests look for exactly these values.
const BTL_UL_SECURITY kAskedUl = {
    [](const uint8_t *a) -> uint8_t {
        asked.push_back("requiredLevel " + hex(a[5]));
        return 2;
    },
    [](const uint8_t *a) -> uint8_t {
        asked.push_back("authenticationRequirements " + hex(a[5]));
        return 4;
    },
    []() -> uint8_t {
        asked.push_back("maxRequiredLevel");
        return 1;
    },
    []() -> uint8_t {
        asked.push_back("minRequiredLevel");
        return 2;
    },
};

// An index other than 0xFFFF means the service is on the hidden list. Only a key starting with
// 0xDA is found here, which hides ATT's row and leaves the others visible.
const BTL_FORBIDDEN_SERVICES kAskedHidden = {[](const uint16_t *key) -> uint16_t {
    asked.push_back("find " + hex(key[0]) + hex(key[1]) + hex(key[2]) + hex(key[3]));
    return key[0] == 0xDA ? 0 : 0xFFFF;
}};

// A link supervision timeout HCI asked the controller for: the handle and milliseconds.
using Supervision = std::pair<uint16_t, uint32_t>;

// Fixture that adds to the bench one user record holding the peer's address, so that closing
// channels can find a user to release.
class ChannelClose : public BrEdrBench
{
  protected:
    void SetUp() override
    {
        BrEdrBench::SetUp();
        // User records outlive a test, so old ones are dropped before record 0 is loaded and given
        // the peer's address; without it user() would yield 65535.
        azurn_testing::users_reset();
        azurn_testing::load_ram_user(0);
        azurn_testing::set_user_address(0, kPeer);
    }
    // The Write Link Supervision Timeout commands the controller received, once there are n.
    static std::vector<Supervision> supervision_timeouts(size_t n)
    {
        constexpr uint16_t kWriteLinkSupervisionTimeout = 0x0C37;
        // Commands reach the controller asynchronously, hence the wait. A timeout fails the test
        // but still returns what has arrived, so a caller should check the size before indexing.
        EXPECT_TRUE(testing_board::eventually(
            [&] { return fake().commands(kWriteLinkSupervisionTimeout).size() >= n; }));
        std::vector<Supervision> out;
        // Both fields are little-endian, and the timeout counts slots of 0.625 ms. Multiplying by
        // 5 before dividing by 8 keeps the arithmetic in integers: bytes C0 12 are 4800 slots,
        // which is 3000 ms.
        for (const azurn_testing::HciCommand &c : fake().commands(kWriteLinkSupervisionTimeout))
            if (c.params.size() == 4)
                out.emplace_back(c.params[0] | c.params[1] << 8,
                                 (c.params[2] | c.params[3] << 8) * 5u / 8u);
        return out;
    }
    // Matches the whole recorded text, arguments included, so a call with another user or delay
    // does not count.
    static bool called(const std::string &call)
    {
        const std::vector<std::string> calls = azurn_testing::layer_calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // In decimal, as the recorded layer calls spell the user index.
    static std::string user() { return std::to_string(BLM_USER_GetUserFromBDAdd(kPeer)); }
};

// Forces a fresh channel into each state and then disconnects it. The states before a channel is
// up owe a failed opening, the open ones owe a disconnection, and idle or abandoned channels owe
// nothing; all of them must end idle.
TEST_F(ChannelClose, EveryStateOwesItsCallbackOnce)
{
    const struct Case {
        uint32_t state;
        const char *event; // with the channel index in front of the result
    } cases[] = {
        {BTL_ST_IDLE, nullptr},
        {BTL_ST_CLOSED, "open 1"},
        {BTL_ST_W4_L2CAP_CONNECT_RSP, "open 1"},
        {BTL_ST_CONFIG, "open 1"},
        {BTL_ST_W4_SECURITY, "open 1"},
        {BTL_ST_RECONFIG, "disc 0"},
        {BTL_ST_OPEN, "disc 0"},
        {BTL_ST_W4_L2CAP_DISCONNECT_RSP, "disc 1"},
        {BTL_ST_ABANDONED, nullptr},
        {BTL_ST_W4_CONNECT_RETRY, "open 1"},
        {BTL_ST_W4_CLOSE, "open 1"},
        {BTL_ST_W4_L2CAP_DISCONNECT_RSP_SETUP, "open 1"},
    };
    BTL_CONN *c = ready_link();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.state);
        events.clear();
        const uint8_t ch = configuring(c);
        BtLCOCh[ch].state = k.state;
        k7([&] { BtL_Treat_Disconnection(ch); });
        EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_IDLE);
        // Both event words are four letters and a space, so cutting at 5 lets the channel index go
        // in between: "open 1" on channel 3 becomes "open 3 1".
        const std::string name = k.event == nullptr ? "" : std::string(k.event);
        const std::vector<std::string> expected =
            k.event == nullptr ? std::vector<std::string>{}
                               : std::vector<std::string>{name.substr(0, 5) + std::to_string(ch) +
                                                          " " + name.substr(5)};
        EXPECT_EQ(recorded(), expected);
    }
}

TEST_F(ChannelClose, ACloseRequestActsByState)
{
    // The job worker starts with the process's first stack, and the stack's exit ends it for
    // good: the case needs the first stack of a process.
    testing_board::in_fresh_process([this] {
        BTL_CONN *c = ready_link();
        // CLOSED: the job worker reports the failure and frees the channel.
        uint8_t ch = configuring(c);
        BtLCOCh[ch].state = BTL_ST_CLOSED;
        k7([&] { BtL_SP_Disconnect(ch); });
        // The worker runs on its own thread, so the state is polled, and each look at it goes
        // through k7 as the stack calls do.
        EXPECT_TRUE(testing_board::eventually(
            [&] { return k7([&] { return BtLCOCh[ch].state == BTL_ST_IDLE; }); }));
        EXPECT_EQ(recorded(), (std::vector<std::string>{"open " + std::to_string(ch) + " 1"}));
        EXPECT_TRUE(sent().empty());

        // Waiting for the connection response: nothing sent; the success is answered with a
        // disconnection request naming the peer's CID, whose response fails the opening.
        events.clear();
        k7([&] { ch = BtL_SP_Connect(kPeer, 0x5401, &kSettings, nullptr, nullptr); });
        // Checked before ch is used as an index, since a refused connect returns BTL_INVALID_CH.
        ASSERT_LT(ch, BTL_MAX_CO_CH);
        // Drops the connection request just sent, so that sent() shows only what the close causes.
        bredr_frames::clear_frames();
        k7([&] { BtL_SP_Disconnect(ch); });
        EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_W4_CLOSE);
        EXPECT_TRUE(sent().empty());
        // Local channel identifiers start at 0x40, the first dynamic one: channel 2 is 0x42.
        const uint16_t local = static_cast<uint16_t>(0x40 + ch);
        // The fields are the peer's CID, the local CID, result 0 for success and status 0. This is
        // the first time the stack learns 0x0077, which its disconnection request needs.
        peer(BTL_CC_CONNECT_RSP, 1, cat({u16(0x0077), u16(local), u16(0), u16(0)}));
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(last().code, BTL_CC_DISCONNECT_REQ);
        EXPECT_EQ(last().payload, cat({u16(0x0077), u16(local)}));
        EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_W4_L2CAP_DISCONNECT_RSP_SETUP);
        // The response must carry the identifier of the request it answers, so it is taken from
        // the frame just sent.
        peer(BTL_CC_DISCONNECT_RSP, last().id, cat({u16(0x0077), u16(local)}));
        EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_IDLE);
        EXPECT_EQ(recorded(), (std::vector<std::string>{"open " + std::to_string(ch) + " 1"}));

        // OPEN: a disconnection response is ignored; the peer's request closes it.
        events.clear();
        ch = configuring(c);
        BtL_Set_CO_Ch_State(&BtLCOCh[ch], BTL_ST_OPEN);
        // A response repeats the order of the stack's own request, peer's CID first. The peer's
        // request below names the local CID first, because the destination is always the side that
        // receives the request.
        peer(BTL_CC_DISCONNECT_RSP, 4, cat({u16(kPeerCid), u16(static_cast<uint16_t>(0x40 + ch))}));
        EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_OPEN);
        peer(BTL_CC_DISCONNECT_REQ, 5, cat({u16(static_cast<uint16_t>(0x40 + ch)), u16(kPeerCid)}));
        EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_IDLE);
        EXPECT_EQ(recorded(), (std::vector<std::string>{"disc " + std::to_string(ch) + " 0"}));
    });
}

TEST_F(ChannelClose, LinkTimeoutsAreSharedAndGivenBack)
{
    BTL_CONN *c = ready_link();
    const uint8_t a = configuring(c);
    const uint8_t b = configuring(c);
    // Set before the channels are opened, because it is the opening that applies a channel's
    // timeout to the link.
    BtLCOCh[a].LinkTO = 3000;
    BtLCOCh[b].LinkTO = 2000;
    k7([&] {
        BtL_Treat_ChannelOpened(a);
        BtL_Treat_ChannelOpened(b);
    });
    // The link runs on the shortest timeout of its open channels: 3000 first, then lowered to 2000
    // by the second.
    EXPECT_EQ(c->u.bredr.linkTO, 2000);
    EXPECT_EQ(supervision_timeouts(2), (std::vector<Supervision>{{0x0041, 3000}, {0x0041, 2000}}));
    // With the 2000 ms channel gone the remaining one decides again, so the link returns to 3000
    // and a third command goes out.
    k7([&] { BtL_Free_CO_Ch(b); });
    EXPECT_EQ(c->u.bredr.linkTO, 3000);
    const std::vector<Supervision> given = supervision_timeouts(3);
    ASSERT_EQ(given.size(), 3u);
    EXPECT_EQ(given.back(), (Supervision{0x0041, 3000}));
}

// Puts two channels on one link and frees them in turn. The first must leave the link alone; the
// second triggers either a delayed release or an immediate disconnection, depending on the user's
// state.
TEST_F(ChannelClose, TheLastChannelOfAUserReleasesItsLink)
{
    const struct Case {
        uint16_t state;
        std::string release; // the release armed; empty: the link is disconnected at once
    } cases[] = {
        {3, "BLT_PUM_SetReleaseConnOnTimer " + user() + " 2000"},
        {1, ""},
        {7, ""},
    };
    // 65535 is the answer for an address without a user; the release text built from it would name
    // no real user.
    ASSERT_NE(user(), "65535");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.state);
        // Each case on a link of its own: a disconnected one is not disconnected again.
        BTL_CONN *c = ready_link();
        azurn_testing::L2capNeighbours n;
        n.userState = k.state;
        azurn_testing::set_l2cap_neighbours(n);
        const uint8_t first = configuring(c);
        const uint8_t second = configuring(c);
        // Cleared after both channels are set up, so that only calls and commands caused by
        // freeing them are seen.
        azurn_testing::clear_layer_calls();
        fake().clear_records();
        k7([&] { BtL_Free_CO_Ch(first); });
        if (!k.release.empty()) {
            EXPECT_FALSE(called(k.release));
        }
        EXPECT_TRUE(fake().commands(kDisconnect).empty());
        k7([&] { BtL_Free_CO_Ch(second); });
        if (!k.release.empty()) {
            EXPECT_TRUE(called(k.release));
            // Here the release is only armed and no disconnection was sent, so the rebuilding
            // below is skipped.
            continue;
        }
        const std::vector<azurn_testing::HciCommand> sent = commands(kDisconnect, 1);
        ASSERT_EQ(sent.size(), 1u);
        // The first two bytes are handle 0x0041 in little-endian order, the third is the reason.
        EXPECT_EQ(sent[0].params, (Bytes{0x41, 0x00, 0x13})) << "the user's link, by the user";
        // The link was disconnected, so the connection, the connection table and the user record
        // are rebuilt for the next case, in the way SetUp left them.
        k7([&] { BtL_Remove_Conn(kPeer, BTH_CTRLR_TYPE_BREDR); });
        BtH_Init_ConnTable();
        azurn_testing::users_reset();
        azurn_testing::load_ram_user(0);
        azurn_testing::set_user_address(0, kPeer);
    }
}

// Checks where a level comes from: most PSMs answer with the level of their own row, while
// RFCOMM's 0x0003 answers with the neighbour's rfcommLevel, 2 here. The highest level, 3, is that
// of ATT's 0x001F.
TEST_F(ChannelClose, SecurityLevelsByRow)
{
    BTL_CONN *c = ready_link();
    azurn_testing::L2capNeighbours n;
    n.rfcommLevel = 2;
    n.rfcommMax = 2;
    n.rfcommMin = 1;
    azurn_testing::set_l2cap_neighbours(n);
    const struct Case {
        uint16_t psm;
        uint8_t level;
    } cases[] = {{0x0001, 0}, {0x0003, 2}, {0x5401, 0}, {0x001F, 3}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.psm);
        uint8_t ch = BTL_INVALID_CH;
        k7([&] { ch = BtL_Alloc_CO_Ch(kPeer, k.psm, BTH_CTRLR_TYPE_BREDR, nullptr); });
        EXPECT_EQ(BtL_GetRequiredSecurityLevel(ch), k.level);
        // This global switch overrides the levels and outlives the test, so it is put back to 0
        // after each use.
        BtKAuthenticationDisabled = 1;
        EXPECT_EQ(BtL_GetRequiredSecurityLevel(ch), 0);
        BtKAuthenticationDisabled = 0;
        k7([&] { BtL_Free_CO_Ch(ch); });
    }
    EXPECT_EQ(BtL_GetMaxRequiredSecurityLevel(), 3);
    EXPECT_EQ(BtL_GetMinRequiredSecurityLevel(), 1);
    BtKAuthenticationDisabled = 1;
    // With authentication off the two limits go to opposite ends: the maximum drops to 0 and the
    // minimum rises to 3.
    EXPECT_EQ(BtL_GetMaxRequiredSecurityLevel(), 0);
    EXPECT_EQ(BtL_GetMinRequiredSecurityLevel(), 3);
    BtKAuthenticationDisabled = 0;
    // ATT's service forbidden: its level 3 no longer counts.
    n.forbiddenService = 0xDA7ABA5E;
    azurn_testing::set_l2cap_neighbours(n);
    // Without ATT's row the highest level left is the 2 set as rfcommMax above.
    EXPECT_EQ(BtL_GetMaxRequiredSecurityLevel(), 2);
    EXPECT_EQ(BtL_SetRequiredSecurityLevel(0x0107, 2), 0u);
    (void)c;
}

TEST_F(ChannelClose, RfcommAndSdpAnswerThroughTheirRecords)
{
    ready_link();
    uint8_t ch = BTL_INVALID_CH;
    k7([&] { ch = BtL_Alloc_CO_Ch(kPeer, 0x0003, BTH_CTRLR_TYPE_BREDR, nullptr); });
    {
        azurn_testing::ScopedRecord<BTL_UL_SECURITY> rfcomm(BtL_RegisterULSecurity, BtL_ULSecurity,
                                                            &kAskedUl);
        azurn_testing::ScopedRecord<BTL_FORBIDDEN_SERVICES> sdp(
            BtL_RegisterForbiddenServices, BtL_ForbiddenServices, &kAskedHidden);
        // Starts the log here, so that questions asked during allocation or registration do not
        // count.
        asked.clear();
        EXPECT_EQ(BtL_GetRequiredSecurityLevel(ch), 2);
        EXPECT_EQ(BtL_GetRequiredAuthenticationRequirements(ch), 4);
        // ATT's row of level 3 is hidden: RFCOMM's level is the highest.
        EXPECT_EQ(BtL_GetMaxRequiredSecurityLevel(), 1);
        EXPECT_EQ(BtL_GetMinRequiredSecurityLevel(), 2);
        EXPECT_EQ(BtL_IsPSMForbidden(0x0001), 0u) << "SDP's own PSM is never hidden";
        EXPECT_EQ(BtL_IsPSMForbidden(0x5401), 0u);
        // Pins which calls ask and in what order. The maximum asks RFCOMM and then whether ATT's
        // service is hidden, the minimum asks RFCOMM alone, PSM 0x0001 is answered without a
        // question, and 0x5401 leads to one lookup.
        EXPECT_EQ(asked,
                  (std::vector<std::string>{"requiredLevel 02", "authenticationRequirements 02",
                                            "maxRequiredLevel", "find da7aba5e", "minRequiredLevel",
                                            "find d1ab011c"}));
    }
    // Neither registered: the answers of an RFCOMM without users, and nothing hidden.
    azurn_testing::ScopedRecord<BTL_UL_SECURITY> rfcomm(BtL_RegisterULSecurity, BtL_ULSecurity,
                                                        nullptr);
    azurn_testing::ScopedRecord<BTL_FORBIDDEN_SERVICES> sdp(BtL_RegisterForbiddenServices,
                                                            BtL_ForbiddenServices, nullptr);
    EXPECT_EQ(BtL_GetRequiredSecurityLevel(ch), 0);
    EXPECT_EQ(BtL_GetRequiredAuthenticationRequirements(ch), 0xFF);
    // Nothing is hidden now, so ATT's level 3 counts again and the maximum goes from 1 to 3.
    EXPECT_EQ(BtL_GetMaxRequiredSecurityLevel(), 3);
    EXPECT_EQ(BtL_GetMinRequiredSecurityLevel(), 3);
    EXPECT_EQ(BtL_IsPSMForbidden(0x001F), 0u);
    k7([&] { BtL_Free_CO_Ch(ch); });
}

TEST_F(ChannelClose, ASecurityAnswerReachesEachWaitingChannelOnceLowestFirst)
{
    BTL_CONN *c = ready_link();
    // Static so that the captureless callback can use it, and cleared because it would keep its
    // entries if the test ran again in the same process.
    static std::vector<int> order;
    order.clear();
    const uint8_t a = configuring(c);
    const uint8_t b = configuring(c);
    auto cb = [](uint8_t channel, uint32_t, BtHConnRec *) { order.push_back(channel); };
    // Registered in reverse, b before a, so that the expected order a, b can only come from the
    // channel index.
    BtL_Set_SecurityCb(b, cb);
    BtL_Set_SecurityCb(a, cb);
    k7([&] { BtL_LP_SecurityCfm(c->LPConn, 1); });
    EXPECT_EQ(order, (std::vector<int>{a, b}));
    // The first answer used up both callbacks, so a repeated one must add nothing.
    k7([&] { BtL_LP_SecurityCfm(c->LPConn, 1); });
    EXPECT_EQ(order.size(), 2u);
}

TEST_F(ChannelClose, AnOutgoingChannelWaitsForSecurityBeforeItsRequest)
{
    // The link is neither authenticated nor encrypted.
    ready_link();
    // Raises the level asked for PSM 0x5401, without which the connect would send its request at
    // once instead of waiting.
    BtL_PSMsettings[2].securityLevel = 3;
    uint8_t ch = BTL_INVALID_CH;
    k7([&] { ch = BtL_SP_Connect(kPeer, 0x5401, &kSettings, nullptr, nullptr); });
    EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_W4_SECURITY);
    expect_authentication(1, 3);
    EXPECT_TRUE(sent().empty());
    // The link's level is raised before the answer is delivered; only then does the connection
    // request go out.
    link_secured(3);
    k7([&] { BtL_LP_SecurityCfm(BtL_FindConn(kPeer, BTH_CTRLR_TYPE_BREDR)->LPConn, 1); });
    EXPECT_EQ(last().code, BTL_CC_CONNECT_REQ);
    // A close asked while security runs ends with the answer.
    events.clear();
    k7([&] {
        // The old channel has to go first, as a second one to the same PSM is refused, and the
        // link drops to level 0 so that the new connect waits for security again.
        BtL_Free_CO_Ch(ch);
        link_secured(0);
        ch = BtL_SP_Connect(kPeer, 0x5401, &kSettings, nullptr, nullptr);
        BtL_SP_Disconnect(ch);
        BtL_LP_SecurityCfm(BtL_FindConn(kPeer, BTH_CTRLR_TYPE_BREDR)->LPConn, 1);
    });
    // Although security succeeded, the pending close wins: the channel is freed and the opening is
    // reported as failed.
    EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_IDLE);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"open " + std::to_string(ch) + " 1"}));
}

// The results are those of an LE credit based connection response: 5 insufficient authentication,
// 7 encryption key size too short, 8 insufficient encryption, 0 success. In the last case level 3
// satisfies the row, yet the 6-byte key still gives 7.
TEST_F(ChannelClose, LeCreditSecurityResults)
{
    const struct Case {
        uint8_t rowLevel;
        uint8_t current;
        uint32_t encryptInfo;
        uint8_t keySize;
        uint16_t result;
    } cases[] = {
        {8, 1, 0, 16, 5}, {8, 2, 0, 16, 5}, {8, 3, 0, 16, 0}, {7, 1, 1, 16, 8},
        {7, 1, 0, 16, 5}, {7, 2, 0, 16, 0}, {0, 1, 0, 16, 0}, {8, 3, 0, 6, 7},
    };
    BtL_PSMSettings row = {0x0080, BTL_IF_BUFFERS, 0, nullptr, 0, 0};
    uint8_t ch = BTL_INVALID_CH;
    k7([&] { ch = BtL_Alloc_CO_Ch(kPeer, 0x0080, BTH_CTRLR_TYPE_LE, &row); });
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message()
                     << int{k.rowLevel} << " " << int{k.current} << " " << int{k.keySize});
        // The channel refers to this row by address, so changing the level in place is enough and
        // one channel serves all cases.
        row.securityLevel = k.rowLevel;
        azurn_testing::L2capNeighbours n;
        n.leLevel = k.current;
        n.leEncryptInfo = k.encryptInfo;
        n.leKeySize = k.keySize;
        azurn_testing::set_l2cap_neighbours(n);
        EXPECT_EQ(BtL_LE_CheckSecurity(ch), k.result);
    }
}

TEST_F(ChannelClose, TheSendInterfaceEdges)
{
    BTL_CONN *c = ready_link();
    const uint8_t ch = configuring(c);
    k7([&] { BtL_Treat_ChannelOpened(ch); });
    // Basic headers need 10 bytes of room; the buffer comes back unchanged.
    BLM_BUF *tight = l2cap_bench::buffer({1, 2, 3}, 8);
    EXPECT_EQ(BtL_SP_WriteBuf(ch, tight), BTL_WRITE_REFUSED);
    EXPECT_EQ(azurn_testing::chain_bytes(tight), (Bytes{1, 2, 3}));
    BtK_Buf_FreeEx(tight);
    // A full queue refuses before anything is allocated.
    BtLCOCh[ch].waiting.q_max = 0;
    const uint8_t data[4] = {1, 2, 3, 4};
    // Counting the free nodes before and after shows that the refused write took no buffer.
    const uint32_t before = azurn_testing::free_buffer_nodes();
    EXPECT_EQ(BtL_SP_Write(ch, 4, data), BTL_WRITE_FULL);
    EXPECT_EQ(azurn_testing::free_buffer_nodes(), before);
    // A blocked writer gives up once its cancel byte is set.
    volatile uint8_t cancel = 0;
    // 99 is none of the expected results, so a writer that never stored one would be noticed.
    std::atomic<uint32_t> result{99};
    // Either order of the two threads is fine: a writer that starts after the cancel finds the
    // byte already set and gives up too, as the direct call further down shows.
    std::thread writer([&] { result = BtL_SP_Blocking_WriteEx(ch, 4, data, &cancel); });
    k7([&] { BtL_SP_CancelWrite(&cancel); });
    writer.join();
    EXPECT_EQ(result.load(), BTL_WRITE_FULL);
    EXPECT_EQ(BtL_SP_Blocking_WriteEx(ch, 4, data, &cancel), BTL_WRITE_FULL);
    // Buffers built in place: 993, 1013 and 494 bytes.
    BtLCOCh[ch].remCfg.mtu = 1013;
    // The first buffer leaves 20 bytes of the 1013-byte MTU for the header, 1013 - 20 = 993; the
    // next is a full 1013, and the last takes the rest, 2500 - 993 - 1013 = 494.
    BLM_BUF *chain = BtL_SP_AllocBuffer(ch, 20, 2500);
    ASSERT_NE(chain, nullptr);
    std::vector<uint32_t> sizes;
    for (BLM_BUF *b = chain; b != nullptr; b = blm_buf_next(b))
        sizes.push_back(b->b_datalen);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{993, 1013, 494}));
    BtK_Buf_FreeEx(chain);
    // A second channel to the same PSM is refused whatever the first's state.
    k7([&] {
        EXPECT_EQ(BtL_SP_Connect(kPeer, 0x5401, &kSettings, nullptr, nullptr), BTL_INVALID_CH);
    });
}

TEST_F(ChannelClose, AWriteSendsTheBytesAfterTheCallersHeaderRoom)
{
    BTL_CONN *c = ready_link();
    const uint8_t ch = configuring(c);
    k7([&] { BtL_Treat_ChannelOpened(ch); });
    bredr_frames::clear_frames();
    // Ten bytes of room for the basic header, then the SDU.
    const uint8_t frame[13] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 1, 2, 3};
    // The length counts the SDU only, 3 of the 13 bytes. The 0xEE filler must not reach the air:
    // the expected frame is length 3, the peer's CID, then 1, 2, 3.
    k7([&] { EXPECT_EQ(BtL_SP_Write(ch, 3, frame), BTL_WRITE_QUEUED); });
    const Bytes sent = cat({u16(3), u16(kPeerCid), {1, 2, 3}});
    EXPECT_TRUE(testing_board::eventually([&] {
        return bredr_frames::channel_frames(kHandle, kPeerCid) == std::vector<Bytes>{sent};
    }));
}

TEST_F(ChannelClose, EnhancedRetransmissionFallsBackToBasicWithoutARecord)
{
    const BtL_ERTRsettings ertm = {3, 1, 20, 20, 0, 2000, 12000, 1013, 0xFFFF, 1, nullptr};
    uint8_t a = BTL_INVALID_CH;
    uint8_t b = BTL_INVALID_CH;
    // Both connects pass the same settings and differ only in the PSM, so the different modes
    // below are due to the PSM.
    k7([&] {
        a = BtL_SP_Connect(kPeer, 0x5401, &kSettings, &ertm, nullptr);
        b = BtL_SP_Connect(kPeer, 0x0003, &kSettings, &ertm, nullptr);
    });
    EXPECT_EQ(BtLCOCh[a].locRfc.mode, BTL_MODE_ERTM);
    EXPECT_EQ(BtLCOCh[a].locRfc.mps, 1013);
    EXPECT_EQ(BtLCOCh[b].locRfc.mode, BTL_MODE_BASIC);
    // Falling back also clears the FCS option and the demand for a particular mode, leaving a
    // plain basic channel.
    EXPECT_EQ(BtLCOCh[b].locCfg.fcs, 0);
    EXPECT_EQ(BtLCOCh[b].modeRequired, 0);
}

} // namespace
