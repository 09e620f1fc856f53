/*
 * Drives L2CAP's LE credit-based channels from both sides: the upper layer's calls go in directly,
 * and the peer's answers, credits and K-frames are passed to the same handlers and receive path
 * the stack uses. What L2CAP sends shows up as text lines in the recorded layer calls, which the
 * cases compare word for word. The upper layer's callbacks are plain functions, so they leave
 * their results in file-level variables that SetUp clears for each case. A case normally calls
 * open(), which sends a request, feeds in the peer's acceptance and arms the read slot before
 * anything is checked.
 */
#include "bt_l2cap_lecbfc.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "l2cap_bench.h"
#include "l2cap_neighbours.h"
#include "mode_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using azurn_testing::Bytes;
using l2cap_bench::counting;

constexpr uint16_t kLe = 0x0040;
constexpr uint16_t kLePsm = 0x0080;
constexpr uint16_t kLecbfcPeerCid = 0x0050;
const uint8_t kLecbfcPeer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 1};

std::vector<uint32_t> opened;
std::vector<Bytes> lecbfc_delivered;
// Where L2CAP puts a finished SDU: open() passes the address of this pointer to BtL_SP_ReadBuf,
// and lecbfc_on_data reads the chain through it.
BLM_BUF *lecbfc_slot;

void lecbfc_on_open(uint8_t, uint32_t result, uint32_t)
{
    opened.push_back(result);
}

// Copies the bytes out while the callback runs, so the later comparison does not depend on how
// long the buffer chain lives.
void lecbfc_on_data(uint8_t, uint32_t, uint32_t, uint32_t)
{
    lecbfc_delivered.push_back(azurn_testing::chain_bytes(lecbfc_slot));
}

// Shared and writable: cases change securityLevel and connectCb in place. SetUp puts securityLevel
// back, but a case that sets connectCb has to clear it itself.
BtL_PSMSettings row = {kLePsm, BTL_IF_BUFFERS, 0, nullptr, 0, 0};

// LE credit-based channels on an LE link, opened as initiator; the LE signalling channel is
// the recording fake, its commands handed in as it would hand them.
class LeCredits : public l2cap_bench::L2capBench
{
  protected:
    void SetUp() override
    {
        // The base must run first, since it empties the link and channel tables that link() then
        // fills.
        L2capBench::SetUp();
        azurn_testing::set_l2cap_neighbours({});
        azurn_testing::set_le_signaling_answer(1);
        row.securityLevel = 0;
        // The last address byte 1 makes this link's address equal to kLecbfcPeer, which is how
        // request() reaches it.
        le_ = link(1, BTH_CTRLR_TYPE_LE, kLe);
        opened.clear();
        lecbfc_delivered.clear();
        lecbfc_slot = nullptr;
    }
    // Channels go before the links and before the base's buffer count, so that K-frames and SDUs
    // still queued on a channel are not counted as lost.
    void TearDown() override
    {
        for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
            if (BtLCOCh[i].state != BTL_ST_IDLE)
                BtL_Free_CO_Ch(i);
        L2capBench::TearDown();
    }
    // The signalling handlers name a link by this index, not by its HCI handle; only
    // BtL_LECBFC_SecurityEvent and the receive path take kLe here.
    uint8_t link_index() const { return static_cast<uint8_t>(BtL_GetCidxFromConn(le_)); }
    // Connection request sent; the channel index.
    uint8_t request(uint16_t inMtu = 512, uint16_t mps = 23)
    {
        // The settings are members, not locals, so the pointers handed to L2CAP stay valid for the
        // whole case.
        ul_.inMTU = inMtu;
        ertr_.localMps = mps;
        return BtL_SP_Connect_LECBFC(kLecbfcPeer, kLePsm, &ul_, &ertr_, &row);
    }
    // An open channel: the peer accepted with that MPS and those credits.
    uint8_t open(uint16_t peerMps = 23, uint16_t credits = 0)
    {
        const uint8_t ch = request();
        EXPECT_NE(ch, BTL_INVALID_CH);
        // The response is matched by the identifier the request was sent with, so it is read from
        // the channel instead of being fixed here. The closing 0 is the success result.
        BtL_LECBFC_ProcessConnectionResponse(link_index(), BtLCOCh[ch].localSigId, kLecbfcPeerCid,
                                             512, peerMps, credits, 0, 1);
        EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_OPEN);
        // Without an armed slot lecbfc_on_data would have no chain to read. The calls are cleared
        // afterwards so that a case sees only what happens on the open channel.
        BtL_SP_ReadBuf(ch, &lecbfc_slot);
        azurn_testing::clear_layer_calls();
        return ch;
    }
    // Needs both the state and the exact request naming the two CIDs. The channel's fields are
    // read here, so call it before BtL_Free_CO_Ch.
    bool disconnected(uint8_t ch) const
    {
        const std::string call =
            "BLE_L2CAP_Signaling_SendDisconnectionRequest " + std::to_string(link_index()) + " " +
            std::to_string(BtLCOCh[ch].localSigId) + " " + std::to_string(kLecbfcPeerCid) + " " +
            std::to_string(BtLCOCh[ch].localCid);
        const auto calls = azurn_testing::layer_calls();
        return BtLCOCh[ch].state == BTL_ST_W4_L2CAP_DISCONNECT_RSP &&
               std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // Flag 2 marks a start fragment, so the whole frame travels in one ACL packet.
    static void peer_sends(const Bytes &frame) { rx(kLe, 2, frame); }
    // Asks for 12 bytes of header room in place of the bench's default.
    static BLM_BUF *sdu(size_t n) { return l2cap_bench::buffer(counting(0, n), 12); }

    BtL_ULsettings ul_ = {
        nullptr, lecbfc_on_open, lecbfc_on_data, nullptr, nullptr, 0xFFFF, 4000, 512, 23, 0, 0, 20,
        0};
    BtL_ERTRsettings ertr_ = {BTL_MODE_LECBFC, 1, 0, 0, 0, 0, 0, 23, 512, 0, nullptr};
    BTL_CONN *le_ = nullptr;
};

TEST_F(LeCredits, InitialCreditsFollowInMtuAndMps)
{
    // An InMTU of 512 at MPS 23 needs 23 K-frames, as 22 carry only 506 bytes. The small cases
    // need far fewer, yet both expect 5. An MPS of 200 above an InMTU of 100 is sent as 100.
    const struct Case {
        uint16_t inMtu, mps, credits, sentMps;
    } cases[] = {{512, 23, 23, 23}, {100, 200, 5, 100}, {100, 50, 5, 50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inMtu);
        azurn_testing::clear_layer_calls();
        const uint8_t ch = request(c.inMtu, c.mps);
        ASSERT_NE(ch, BTL_INVALID_CH);
        // The 128 is kLePsm, 0x0080, printed in decimal.
        const std::string expected =
            "BLE_L2CAP_Signaling_SendConnectionRequest " + std::to_string(link_index()) + " " +
            std::to_string(BtLCOCh[ch].localSigId) + " 128 " +
            std::to_string(BtLCOCh[ch].localCid) + " " + std::to_string(c.inMtu) + " " +
            std::to_string(c.sentMps) + " " + std::to_string(c.credits);
        EXPECT_EQ(azurn_testing::layer_calls().back(), expected);
        EXPECT_EQ(BtLCOCh[ch].leCredit->InitialRxCredits, c.credits);
        BtL_Free_CO_Ch(ch);
    }
}

TEST_F(LeCredits, AnSduIsCutIntoKframesOfTheRemoteMps)
{
    // The peer grants no credits, so all the K-frames stay in the stock where they can be
    // inspected.
    const uint8_t ch = open(23);
    ASSERT_EQ(BtL_SP_WriteBuf(ch, sdu(60)), BTL_WRITE_QUEUED);
    std::vector<Bytes> stock;
    // The queue links the buffers through their nodes; the cast relies on the node lying at the
    // very start of BLM_BUF.
    for (BLM_PNODE *n = BtLCOCh[ch].leCredit->Stock.q_head; n != nullptr; n = n->next)
        stock.push_back(azurn_testing::chain_bytes(reinterpret_cast<BLM_BUF *>(n)));
    // 21 payload bytes behind the SDU length, then 23 and 16.
    EXPECT_EQ(stock, azurn_testing::kframes(kLecbfcPeerCid, counting(0, 60), 23));
    ASSERT_EQ(stock.size(), 3u);
    // The 4 is the basic header and the 2 the SDU length, which only the first K-frame carries: 60
    // - 21 - 23 leaves 16 for the last.
    EXPECT_EQ(stock[0].size(), 4u + 2 + 21);
    EXPECT_EQ(stock[2].size(), 4u + 16);
}

TEST_F(LeCredits, AFullStockKeepsTheNextSduWaiting)
{
    const uint8_t ch = open(23);
    // An SDU of 21 bytes plus its 2-byte length fills exactly one K-frame of 23, so SDUs and
    // K-frames count alike. With no credits nothing drains: 15 fill the stock and the sixteenth
    // waits uncut.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(BtL_SP_WriteBuf(ch, sdu(21)), BTL_WRITE_QUEUED);
    EXPECT_EQ(BtLCOCh[ch].leCredit->Stock.q_count, BTL_LECBFC_STOCK_MAX);
    EXPECT_EQ(BtLCOCh[ch].leCredit->KframesReady, BTL_LECBFC_STOCK_MAX);
    EXPECT_EQ(BtLCOCh[ch].waiting.q_count, 1u);
}

TEST_F(LeCredits, CreditsFromThePeerStopAt65535)
{
    // 65000 + 535 is exactly 65535 and is accepted. 65000 + 600 is 65600, which would wrap to 64
    // in 16 bits; the count must stay at 65000 and the channel is disconnected.
    const struct Case {
        uint16_t added;
        bool taken;
    } cases[] = {{535, true}, {600, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.added);
        const uint8_t ch = open(23, 65000);
        BtL_LECBFC_ProcessLEFlowControlCredit(link_index(), kLecbfcPeerCid, c.added);
        EXPECT_EQ(BtLCOCh[ch].leCredit->TxCredits, c.taken ? 65535 : 65000);
        EXPECT_EQ(disconnected(ch), !c.taken);
        BtL_Free_CO_Ch(ch);
    }
}

TEST_F(LeCredits, CreditsGoBackWhenAtMostHalfRemain)
{
    const uint8_t ch = open();
    BTL_LECBFC &r = *BtLCOCh[ch].leCredit;
    // Half of 20 is 10, so 10 left sends back 10 and 0 left sends back 20, each time refilling to
    // 20. With 11 left nothing is sent and the count stays.
    const struct Case {
        uint16_t left;
        const char *sent;
    } cases[] = {{10, "10"}, {11, nullptr}, {0, "20"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left);
        azurn_testing::clear_layer_calls();
        r.InitialRxCredits = 20;
        r.RxCredits = c.left;
        BtL_SP_SendCredits_LECBFC(ch);
        std::vector<std::string> expected;
        if (c.sent != nullptr)
            expected.push_back("BLE_L2CAP_Signaling_SendLEFlowControlCredit " +
                               std::to_string(link_index()) + " " +
                               std::to_string(BtLCOCh[ch].localCid) + " " + c.sent);
        EXPECT_EQ(azurn_testing::layer_calls(), expected);
        EXPECT_EQ(r.RxCredits, c.sent != nullptr ? 20 : c.left);
    }
}

TEST_F(LeCredits, KframesFromThePeerMakeOneSdu)
{
    const uint8_t ch = open();
    const uint16_t before = BtLCOCh[ch].leCredit->RxCredits;
    // The 60 bytes arrive as 21, 23 and 16. Each K-frame costs one credit, hence the 3 below,
    // while the upper layer is called once with the joined SDU.
    for (const Bytes &k : azurn_testing::kframes(BtLCOCh[ch].localCid, counting(0, 60), 23))
        peer_sends(k);
    EXPECT_EQ(lecbfc_delivered, std::vector<Bytes>{counting(0, 60)});
    EXPECT_EQ(BtLCOCh[ch].leCredit->RxCredits, before - 3);
}

// A peer breaking the credit rules loses the channel before anything of its SDU is taken.
TEST_F(LeCredits, ABrokenKframeDisconnectsAndDeliversNothing)
{
    const uint16_t cid = BTL_CID_DYNAMIC;
    // The limits are the defaults of request(), InMTU 512 and MPS 23. An SDU length of 513 is one
    // too many; 22 bytes plus the 2-byte length make a K-frame of 24; 21 + 20 bytes overrun an SDU
    // of 30; and a single byte cannot hold the length.
    const struct Case {
        const char *name;
        std::vector<Bytes> frames;
    } cases[] = {
        {"SDU above InMTU", {azurn_testing::kframe(cid, counting(0, 21), 513)}},
        {"K-frame above the local MPS", {azurn_testing::kframe(cid, counting(0, 22), 30)}},
        {"payloads past the SDU length",
         {azurn_testing::kframe(cid, counting(0, 21), 30),
          azurn_testing::kframe(cid, counting(0, 20))}},
        {"first K-frame without room for its length", {azurn_testing::kframe(cid, {7})}},
        {"inconsistent: more bytes than the header says", {[] {
             // The header is built for the original payload, so the byte added afterwards is one
             // it does not announce.
             Bytes b = azurn_testing::kframe(cid, counting(0, 10), 10);
             b.push_back(0xEE);
             return b;
         }()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lecbfc_delivered.clear();
        const uint8_t ch = open();
        // The frames were built with a fixed CID before any channel existed. This holds for each
        // case because the channel freed at the end of one is the first taken by the next.
        ASSERT_EQ(BtLCOCh[ch].localCid, cid);
        for (const Bytes &f : c.frames)
            peer_sends(f);
        EXPECT_TRUE(disconnected(ch));
        EXPECT_TRUE(lecbfc_delivered.empty());
        // In the case of two frames the first is valid and begins an SDU, so this also proves that
        // a partly gathered SDU is let go.
        EXPECT_EQ(BtLCOCh[ch].leCredit->SDUchain, nullptr);
        BtL_Free_CO_Ch(ch);
    }
}

TEST_F(LeCredits, DataWithoutCreditsDisconnects)
{
    const uint8_t ch = open();
    BtLCOCh[ch].leCredit->RxCredits = 0;
    // The K-frame itself is well formed, 5 bytes with an SDU length of 5, so the missing credit is
    // the only reason to disconnect.
    peer_sends(azurn_testing::kframe(BtLCOCh[ch].localCid, counting(0, 5), 5));
    EXPECT_TRUE(disconnected(ch));
    EXPECT_TRUE(lecbfc_delivered.empty());
}

TEST_F(LeCredits, ASuccessAfterTheUpperLayerClosedOpensThenDisconnects)
{
    const uint8_t ch = request();
    const uint8_t id = BtLCOCh[ch].localSigId;
    // The request is still unanswered and the peer's CID unknown, so the channel can only wait in
    // BTL_ST_W4_CLOSE. The late success brings the CID that the disconnection request needs, and
    // the upper layer is not told of an opening.
    BtL_SP_Disconnect_LECBFC(ch);
    EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_W4_CLOSE);
    azurn_testing::clear_layer_calls();
    BtL_LECBFC_ProcessConnectionResponse(link_index(), id, kLecbfcPeerCid, 512, 23, 5, 0, 1);
    EXPECT_TRUE(disconnected(ch));
    EXPECT_TRUE(opened.empty());
}

TEST_F(LeCredits, AChannelWaitingForSecurityResumesOnTheSecurityManagersEvent)
{
    row.securityLevel = 7;
    azurn_testing::L2capNeighbours answers;
    answers.leImproveSecurity = 1;
    azurn_testing::set_l2cap_neighbours(answers);
    azurn_testing::clear_layer_calls();
    const uint8_t ch = request();
    ASSERT_NE(ch, BTL_INVALID_CH);
    EXPECT_EQ(BtLCOCh[ch].leCredit->WaitingSecurity, 1);
    const auto before = azurn_testing::layer_calls();
    // Other calls may be recorded while security is being raised, so only the connection request
    // is ruled out.
    EXPECT_EQ(std::count_if(before.begin(), before.end(),
                            [](const std::string &c) {
                                return c.starts_with("BLE_L2CAP_Signaling_SendConnectionRequest");
                            }),
              0);
    // The new level must be in force before the event, because L2CAP looks at the security again
    // when it resumes the channel.
    answers.leLevel = 2;
    azurn_testing::set_l2cap_neighbours(answers);
    azurn_testing::clear_layer_calls();
    BtL_LECBFC_SecurityEvent(kLe);
    const auto after = azurn_testing::layer_calls();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].starts_with("BLE_L2CAP_Signaling_SendConnectionRequest"));
    EXPECT_EQ(BtLCOCh[ch].leCredit->WaitingSecurity, 0);
}

TEST_F(LeCredits, AnAcceptedRequestOpensAndAnswersWithItsCredits)
{
    row.connectCb = [](uint8_t, void **ul, void **ertr) -> uint32_t {
        // Static because L2CAP receives pointers to the settings and the callback has returned by
        // the time they are used.
        static BtL_ULsettings s = {nullptr,
                                   lecbfc_on_open,
                                   lecbfc_on_data,
                                   nullptr,
                                   nullptr,
                                   0xFFFF,
                                   4000,
                                   100,
                                   23,
                                   0,
                                   0,
                                   5,
                                   0};
        static BtL_ERTRsettings e = {BTL_MODE_LECBFC, 1, 0, 0, 0, 0, 0, 200, 512, 0, nullptr};
        *ul = &s;
        *ertr = &e;
        return 1;
    };
    // An accepted PSM is one of the built-in rows.
    const BtL_PSMSettings kept = BtL_PSMsettings[BTL_PSM_ROWS - 1];
    // The row is copied with connectCb already set, and the built-in row is put back straight
    // after the request so that later cases find the table unchanged.
    BtL_PSMsettings[BTL_PSM_ROWS - 1] = row;
    BtL_LECBFC_ProcessConnectionRequest(link_index(), 9, kLePsm, 0x70, 300, 40, 7);
    BtL_PSMsettings[BTL_PSM_ROWS - 1] = kept;
    row.connectCb = nullptr;
    const uint8_t ch = BtL_Find_CO_Ch(kLecbfcPeer, kLePsm);
    ASSERT_NE(ch, BTL_INVALID_CH);
    EXPECT_EQ(opened, std::vector<uint32_t>{0});
    EXPECT_EQ(BtLCOCh[ch].remoteCid, 0x70);
    EXPECT_EQ(BtLCOCh[ch].leCredit->TxCredits, 7);
    // Identifier 9 is echoed, the MTU is 100, the local MPS of 200 is cut to that MTU, 5 credits
    // are granted and the result is 0. The peer's own 7 credits became TxCredits.
    EXPECT_EQ(azurn_testing::layer_calls().back(),
              "BLE_L2CAP_Signaling_SendConnectionResponse " + std::to_string(link_index()) + " 9 " +
                  std::to_string(BtLCOCh[ch].localCid) + " 100 100 5 0");
}

// With no LE host registered the channel finds no user and no signalling to queue its
// request on: it does not open and nothing is sent.
TEST_F(LeCredits, WithoutTheLeHostARequestIsNotQueued)
{
    const azurn_testing::ScopedRecord<BTL_LE_HOST> none(BtL_RegisterLeHost, BtL_LeHost, nullptr);
    azurn_testing::clear_layer_calls();
    EXPECT_EQ(request(), BTL_INVALID_CH);
    const auto calls = azurn_testing::layer_calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string &c) { return c.starts_with("BLE_"); }),
              0)
        << "the recording LE host is not in force";
    // The channel taken for the request must have been given back, so the whole table is checked,
    // not just one entry.
    for (const BTL_COCH &ch : BtLCOCh)
        EXPECT_EQ(ch.state, BTL_ST_IDLE);
}

} // namespace
