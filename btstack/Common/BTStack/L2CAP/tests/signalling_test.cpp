// The signalling command processor and the configuration options: what each command and
// option from a peer is answered with, the malformed ones included.
#include "bredr_bench.h"

#include "bt_l2cap_ertr.h"
#include "stack_log.h"

namespace
{

using namespace bredr_bench;

// A command without the L2CAP header.
Bytes cmd(uint8_t code, uint8_t id, const Bytes &payload)
{
    // command() returns a whole PDU, and the first four bytes are the L2CAP length and CID. What
    // remains starts at the code: an information request of type 1 becomes 0A 33 02 00 01 00.
    const Bytes pdu = command(code, id, payload);
    return Bytes(pdu.begin() + 4, pdu.end());
}

class Signalling : public BrEdrBench
{
};

// Differs from small identifiers our own requests might use, and the answers are expected to carry
// it back.
constexpr uint8_t kId = 0x33;

TEST_F(Signalling, CommandsAreCheckedBeforeTheyAreHandled)
{
    // Malformed requests and unknown codes are answered with a command reject (0x01) of reason 0,
    // while malformed responses are dropped silently, as rejecting an answer would serve nothing.
    // A command shorter than its own 4-byte header is dropped too. The row "length past the bytes"
    // announces 4 bytes and brings 2.
    ready_link();
    const struct Case {
        const char *name;
        Bytes cmd;    // one command, from its code on
        uint8_t code; // 0: no answer
        Bytes answer;
        const char *log;
    } cases[] = {
        {"3-byte command", {0x08, kId, 0}, 0, {}, "L2CAP ignore sig command because bad length"},
        {"length past the bytes", cat({{0x0A, kId}, u16(4), u16(2)}), 0x01, u16(0),
         "L2CAP reject sig command because bad length"},
        {"create channel request", cmd(0x0C, kId, cat({u16(1), u16(0x40), {0}})), 0x01, u16(0),
         nullptr},
        {"code 0", cmd(0x00, kId, {}), 0x01, u16(0), nullptr},
        {"short connection request", cmd(0x02, kId, u16(1)), 0x01, u16(0), nullptr},
        {"short configuration request", cmd(0x04, kId, u16(0x40)), 0x01, u16(0), nullptr},
        {"short disconnection request", cmd(0x06, kId, u16(0x40)), 0x01, u16(0), nullptr},
        {"short information request", cmd(0x0A, kId, {}), 0x01, u16(0), nullptr},
        {"short connection response", cmd(0x03, kId, cat({u16(0x40), u16(0x70)})), 0, {}, nullptr},
        {"short configuration response", cmd(0x05, kId, cat({u16(0x40), u16(0)})), 0, {}, nullptr},
        {"information type 1", cmd(0x0A, kId, u16(1)), 0x0B, cat({u16(1), u16(0), u16(48)}),
         nullptr},
        {"information type 2", cmd(0x0A, kId, u16(2)), 0x0B, cat({u16(2), u16(0), {0x38, 0, 0, 0}}),
         nullptr},
        {"information type 3", cmd(0x0A, kId, u16(3)), 0x0B, cat({u16(3), u16(1)}), nullptr},
        {"information type 4", cmd(0x0A, kId, u16(4)), 0x0B, cat({u16(4), u16(1)}), nullptr},
        {"echo with data", cmd(0x08, kId, {1, 2, 3}), 0x09, {}, nullptr},
        {"disconnection of an unknown CID", cmd(0x06, kId, cat({u16(0x47), u16(0x99)})), 0x07,
         cat({u16(0x47), u16(0x99)}), "disc request receive - no CO CH"},
        {"configuration response before our request",
         cmd(0x05, kId, cat({u16(0x40), u16(0), u16(0)})),
         0,
         {},
         "Discarded"},
        {"configuration request in W4_L2CAP_CONNECT_RSP", cmd(0x04, kId, cat({u16(0x40), u16(0)})),
         0x05, cat({u16(kPeerCid), u16(0), u16(2)}), nullptr},
    };
    k7([] {
        // As the first channel it gets the local CID 0x40, which the configuration rows address,
        // whereas 0x47 belongs to no channel. In this state a configuration response is discarded
        // and a configuration request is answered with result 2.
        const uint8_t i = BtL_Alloc_CO_Ch(kPeer, 0x5401, BTH_CTRLR_TYPE_BREDR, nullptr);
        BtLCOCh[i].Conn = BtL_FindConn(kPeer, BTH_CTRLR_TYPE_BREDR);
        BtLCOCh[i].remoteCid = kPeerCid;
        BtLCOCh[i].state = BTL_ST_W4_L2CAP_CONNECT_RSP;
    });
    // One channel serves the whole table, so no row may change its state; the rows after it would
    // then get other answers.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bredr_tap::clear_frames();
        azurn_testing::log_clear();
        k7([&] {
            BLM_BUF *b = l2cap_bench::buffer(c.cmd);
            // Processing leaves the buffer with the caller, so it is freed here whatever the
            // outcome was.
            BtL_Process_Sig_Event(b, kHandle);
            BtK_Buf_FreeEx(b);
        });
        if (c.code == 0) {
            EXPECT_TRUE(sent().empty());
        } else {
            // Has to be an assertion that stops the test, because last() needs a frame to look at.
            ASSERT_EQ(sent().size(), 1u);
            EXPECT_EQ(last().code, c.code);
            EXPECT_EQ(last().id, kId);
            EXPECT_EQ(last().payload, c.answer);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log));
        }
    }
}

TEST_F(Signalling, AShortInformationResponseLeavesThePeerWithoutFeatures)
{
    // The feature mask counts only when the result is 0 and the bytes are really there. The second
    // row reports success without a mask, and the third has a mask but result 1, so both end with
    // no features.
    const struct Case {
        Bytes payload;
        uint8_t features;
    } cases[] = {
        {cat({u16(2), u16(0), {0x38, 0, 0, 0}}), 0x38},
        {cat({u16(2), u16(0)}), 0},
        {cat({u16(2), u16(1), {0x38, 0, 0, 0}}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload.size());
        BtL_LP_ConnectInd(&hci_link());
        BTL_CONN *conn = BtL_FindConn(kPeer, BTH_CTRLR_TYPE_BREDR);
        // Preset to a value that no row expects, so a result of 0 proves that the field was
        // written and not merely left alone.
        conn->u.bredr.extFeatures = 0xFF;
        // The answer takes its identifier from the information request that the connect indication
        // has just sent.
        peer(BTL_CC_INFO_RSP, last().id, c.payload);
        EXPECT_EQ(conn->u.bredr.extFeatures, c.features);
        // The exchange must end in the failing rows as well, otherwise the link would stay waiting
        // for an answer.
        EXPECT_EQ(conn->u.bredr.exchangeState, BTL_XCHG_NONE);
        k7([] { BtL_Remove_Conn(kPeer, BTH_CTRLR_TYPE_BREDR); });
        // The link is removed and the table reset so that the next connect indication starts from
        // nothing and sends a new request.
        BtH_Init_ConnTable();
    }
}

// One configuration request from the peer on a channel in CONFIG, and our answer.
TEST_F(Signalling, ConfigurationRequestOptions)
{
    // Rows differ in how a bad option is treated. An unknown type 7 gives result 3 and is named in
    // the answer, but 0x87 is the same type with the hint bit set and is skipped. An MTU of 47 is
    // below the minimum and gets result 1 with 48 proposed. An option of wrong length, or one that
    // runs past the end, gives result 2.
    const struct Case {
        const char *name;
        uint8_t localMode;
        // Decides what happens when the peer insists on basic mode: with 0 the channel falls back
        // to it, with 1 it is disconnected.
        uint8_t modeRequired;
        Bytes options;
        uint8_t answerCode;
        Bytes answer; // result and options
        // A request without an MTU option means the default of 672, and 1013 is what the channel
        // keeps when the request is turned down before an MTU is taken. In the row with a lone
        // type byte the MTU of 100 comes before the broken part, so it has already been stored.
        uint16_t outMtu;
    } cases[] = {
        {"no option", 0, 0, {}, 5, cat({u16(0), {1, 2}, u16(672)}), 672},
        {"MTU 48", 0, 0, cat({{1, 2}, u16(48)}), 5, cat({u16(0), {1, 2}, u16(48)}), 48},
        {"MTU 47", 0, 0, cat({{1, 2}, u16(47)}), 5, cat({u16(1), {1, 2}, u16(48)}), 1013},
        {"basic against RFC mode 3", 0, 0, cat({{4, 9, 3, 10, 0}, u16(0), u16(0), u16(1000)}), 5,
         cat({u16(1), {4, 9, 0, 10, 0}, u16(2000), u16(12000), u16(1000)}), 672},
        {"enhanced against basic", 3, 0, cat({{4, 9, 0, 0, 0}, u16(0), u16(0), u16(1000)}), 5,
         cat({u16(0), {1, 2}, u16(672)}), 672},
        {"enhanced required against basic", 3, 1, cat({{4, 9, 0, 0, 0}, u16(0), u16(0), u16(1000)}),
         6, cat({u16(kPeerCid), u16(0x40)}), 672},
        {"MPS 1500 on 1021-byte packets", 3, 0, cat({{4, 9, 3, 10, 0}, u16(0), u16(0), u16(1500)}),
         5, cat({u16(0), {1, 2}, u16(672)}), 672},
        {"MPS 0", 3, 0, cat({{4, 9, 3, 10, 0}, u16(0), u16(0), u16(0)}), 5,
         cat({u16(1), {4, 9, 3, 10, 0}, u16(2000), u16(12000), u16(1021)}), 672},
        {"unknown option 7", 0, 0, {7, 2, 1, 0}, 5, cat({u16(3), {7, 0}}), 672},
        {"hint 0x87", 0, 0, {0x87, 2, 1, 0}, 5, cat({u16(0), {1, 2}, u16(672)}), 672},
        {"MTU with length 1", 0, 0, {1, 1, 48}, 5, u16(2), 1013},
        {"MTU with length 3", 0, 0, {1, 3, 48, 0, 0}, 5, u16(2), 1013},
        {"MTU past the end", 0, 0, {1, 2, 48}, 5, u16(2), 1013},
        {"a lone type byte", 0, 0, cat({{1, 2}, u16(100), {2}}), 5, u16(2), 100},
        {"RFC with length 8", 0, 0, {4, 8, 3, 10, 0, 0, 0, 0, 0, 0}, 5, u16(2), 1013},
        {"flow specification cut short", 0, 0, {6, 16, 1, 1}, 5, u16(2), 1013},
    };
    BTL_CONN *c = ready_link();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Each row gets a new channel, freed at the end of the row, so an MTU or mode negotiated
        // in one does not carry over to the next.
        const uint8_t ch = configuring(c);
        BtLCOCh[ch].locRfc.mode = k.localMode;
        BtLCOCh[ch].modeRequired = k.modeRequired;
        // Mode 3 needs its retransmission structure before the request is handled, and the mode
        // was set by hand above, so nothing has allocated it yet.
        if (k.localMode == 3)
            k7([&] { BtL_ERTR_AllocStruct(ch); });
        bredr_tap::clear_frames();
        peer(BTL_CC_CONFIG_REQ, kId,
             cat({u16(static_cast<uint16_t>(0x40 + ch)), u16(0), k.options}));
        const std::vector<Frame> f = sent();
        // Only the first frame is compared, so further frames sent after the answer do not matter.
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f[0].code, k.answerCode);
        // A response repeats the peer's identifier and starts with its CID and zero flags, so the
        // table lists just the result and options. A disconnection is a request of our own, so its
        // identifier is not compared and the table has its full payload.
        if (k.answerCode == BTL_CC_CONFIG_RSP) {
            EXPECT_EQ(f[0].id, kId);
            EXPECT_EQ(f[0].payload, cat({u16(kPeerCid), u16(0), k.answer}));
        } else {
            EXPECT_EQ(f[0].payload, k.answer);
        }
        EXPECT_EQ(BtLCOCh[ch].remCfg.mtu, k.outMtu);
        // An MPS that is too large is accepted and cut down, not refused: 1021 less 10 gives 1011.
        // A first I-frame with FCS adds 4 bytes of header, 2 of control, 2 of SDU length and 2 of
        // FCS. The check is tied to the row's name, so the two have to change together.
        if (std::string(k.name) == "MPS 1500 on 1021-byte packets") {
            EXPECT_EQ(BtLCOCh[ch].remRfc.mps, 1011);
        }
        if (std::string(k.name) == "enhanced against basic") {
            EXPECT_EQ(BtLCOCh[ch].locRfc.mode, BTL_MODE_BASIC);
        }
        k7([&] { BtL_Free_CO_Ch(ch); });
    }
}

TEST_F(Signalling, ConfigurationAnswersToOurRequest)
{
    // Options are parsed even when the result is success, so a malformed one ends in a
    // disconnection there too. Only result 1 with readable options leads to a second request;
    // results 2 and 3 disconnect.
    const struct Case {
        const char *name;
        uint16_t result;
        Bytes options;
        uint8_t code; // of what we send next (0: nothing)
        // Moves to BTL_CFG_LOC_OK only on a valid success. In the other rows it stays at
        // BTL_CFG_LOC_SENT, including the one where a new request goes out.
        uint16_t cfgSt;
    } cases[] = {
        {"success", 0, {}, 0, BTL_CFG_LOC_OK},
        {"success with TxWindow 10", 0, cat({{4, 9, 3, 10, 0}, u16(2000), u16(12000), u16(1013)}),
         0, BTL_CFG_LOC_OK},
        {"success with a short MTU option", 0, {1, 1, 48}, BTL_CC_DISCONNECT_REQ, BTL_CFG_LOC_SENT},
        {"success with an option past the end",
         0,
         {1, 2, 48},
         BTL_CC_DISCONNECT_REQ,
         BTL_CFG_LOC_SENT},
        {"unacceptable, MTU 500", 1, cat({{1, 2}, u16(500)}), BTL_CC_CONFIG_REQ, BTL_CFG_LOC_SENT},
        {"unacceptable, malformed", 1, {1, 3, 0, 0, 0}, BTL_CC_DISCONNECT_REQ, BTL_CFG_LOC_SENT},
        {"rejected", 2, {}, BTL_CC_DISCONNECT_REQ, BTL_CFG_LOC_SENT},
        {"unknown options", 3, {}, BTL_CC_DISCONNECT_REQ, BTL_CFG_LOC_SENT},
    };
    BTL_CONN *c = ready_link();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        azurn_testing::log_clear();
        const uint8_t ch = configuring(c);
        // Set before the request is sent, so that the peer's RFC option with mode 3 matches what
        // the channel asked for.
        BtLCOCh[ch].locRfc.mode = BTL_MODE_ERTM;
        k7([&] {
            BtL_ERTR_AllocStruct(ch);
            BtL_SendConfigRequestIfNeeded(ch);
        });
        // Read before the frames are cleared, since the response has to carry the identifier of
        // the request just sent.
        const uint8_t id = last().id;
        bredr_tap::clear_frames();
        peer(BTL_CC_CONFIG_RSP, id,
             cat({u16(static_cast<uint16_t>(0x40 + ch)), u16(0), u16(k.result), k.options}));
        if (k.code == 0) {
            EXPECT_TRUE(sent().empty());
        } else {
            ASSERT_EQ(sent().size(), 1u);
            EXPECT_EQ(last().code, k.code);
        }
        EXPECT_EQ(BtLCOCh[ch].CfgSt, k.cfgSt);
        // Picks out the TxWindow row: an RFC option is 2 bytes of type and length plus 9 of
        // content, 11 in all. The window of 10 in the peer's answer replaces our own value.
        if (k.options.size() == 11 && k.result == 0) {
            EXPECT_EQ(BtLCOCh[ch].locRfc.txWindow, 10);
            EXPECT_TRUE(logged("L2CAP : TxWindowSize negociated"));
        }
        // The peer's proposal of 500 is taken over and offered again in the new request.
        if (k.result == 1 && k.code == BTL_CC_CONFIG_REQ) {
            EXPECT_EQ(BtLCOCh[ch].locCfg.mtu, 500);
        }
        k7([&] { BtL_Free_CO_Ch(ch); });
    }
}

TEST_F(Signalling, AnAnswerNeverRaisesTheMtuWeReceive)
{
    BTL_CONN *c = ready_link();
    // Both a success (0) and a refusal with a proposal (1) can carry an MTU option, and each is
    // tried with 0xFFFF, the largest value the field can hold.
    for (const uint16_t result : {uint16_t{0}, uint16_t{1}}) {
        SCOPED_TRACE(result);
        const uint8_t ch = configuring(c);
        k7([&] { BtL_SendConfigRequestIfNeeded(ch); });
        // Read after the request has gone out, so it is the size the peer was really offered.
        const uint16_t offered = BtLCOCh[ch].locCfg.mtu;
        peer(
            BTL_CC_CONFIG_RSP, last().id,
            cat({u16(static_cast<uint16_t>(0x40 + ch)), u16(0), u16(result), {1, 2}, u16(0xFFFF)}));
        EXPECT_EQ(BtLCOCh[ch].locCfg.mtu, offered) << "the receive area has the offered size";
        k7([&] { BtL_Free_CO_Ch(ch); });
    }
}

TEST_F(Signalling, AReconfigurationBelowTheMtuInForceDisconnects)
{
    BTL_CONN *c = ready_link();
    const uint8_t ch = configuring(c);
    // 48 is the smallest MTU that is accepted, and it becomes the one in force. The literal 0x40
    // is the CID of the first channel.
    peer(BTL_CC_CONFIG_REQ, kId, cat({u16(0x40), u16(0), {1, 2}, u16(48)}));
    ASSERT_EQ(BtLCOCh[ch].remCfg.mtu, 48);
    BtL_Set_CO_Ch_State(&BtLCOCh[ch], BTL_ST_OPEN);
    bredr_tap::clear_frames();
    // A larger MTU is accepted as a reconfiguration, yet the value in use stays at 48 while the
    // channel is in BTL_ST_RECONFIG.
    peer(BTL_CC_CONFIG_REQ, kId, cat({u16(0x40), u16(0), {1, 2}, u16(100)}));
    EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_RECONFIG);
    EXPECT_EQ(BtLCOCh[ch].remCfg.mtu, 48);
    ASSERT_FALSE(sent().empty());
    EXPECT_EQ(sent()[0].code, BTL_CC_CONFIG_RSP);
    BtL_Set_CO_Ch_State(&BtLCOCh[ch], BTL_ST_OPEN);
    bredr_tap::clear_frames();
    // On a channel being set up, 47 is answered with result 1 and a proposal of 48. On an open
    // channel it is lower than the 48 already in force, and the channel is disconnected instead.
    peer(BTL_CC_CONFIG_REQ, kId, cat({u16(0x40), u16(0), {1, 2}, u16(47)}));
    EXPECT_EQ(last().code, BTL_CC_DISCONNECT_REQ);
    EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_W4_L2CAP_DISCONNECT_RSP);
}

} // namespace
