// The control channel: the peer's commands and this side's answers.
#include "rfcomm_fixture.h"

namespace rfcomm_test
{
namespace
{

// Starts each test with a registered server channel and a session opened by the peer as session 0,
// which the tests rely on when they index BtRConn[0].
class Control : public Rfcomm
{
  protected:
    void SetUp() override
    {
        Rfcomm::SetUp();
        register_ul(kChannel);
        peer_session();
    }

    // The one control frame answered to a command.
    RfcommFrame answer(const Bytes &command)
    {
        // Output is taken straight after the command, without running the stack task, so the
        // answer must come from the receive path itself.
        rx(command);
        const std::vector<RfcommFrame> out = take();
        EXPECT_EQ(out.size(), 1u);
        // An empty frame stands in when nothing was answered, so a failure is reported without
        // reading past the vector.
        return out.empty() ? RfcommFrame{} : out[0];
    }

    static constexpr uint8_t kDlci = kChannel * 2 + 1;
};

TEST_F(Control, ParameterNegotiation)
{
    // The first four values go into the peer's PN and the rest are expected back. An offer of 2000
    // bytes is answered with 1013, and its k of 7 becomes this side's transmit credits. Without
    // credit flow, a k of 5 grants none.
    const struct Case {
        const char *name;
        uint8_t dlci;
        uint8_t icl;
        uint16_t n1;
        uint8_t k;
        bool dm;
        uint16_t answeredN1;
        uint8_t answeredIcl;
        uint8_t answeredK;
        uint16_t credits;
    } cases[] = {
        {"capped to this side's largest", kDlci, 0xF0, 2000, 7, false, 1013, 0xE0, 1, 7},
        {"below the cap", kDlci, 0xF0, 100, 3, false, 100, 0xE0, 1, 3},
        {"no credit flow", kDlci, 0x00, 100, 5, false, 100, 0x00, 0, 0},
        {"frame size below the minimum", kDlci, 0xF0, 10, 7, true, 0, 0, 0, 0},
        {"control channel itself", 0, 0xF0, 100, 7, true, 0, 0, 0, 0},
        {"DLCI beyond the channels", 62, 0xF0, 100, 7, true, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RfcommFrame f = answer(peer_.pn(true, c.dlci, c.icl, c.n1, c.k));
        const uint16_t slot = BtR_dlci2idx(0, c.dlci);
        if (c.dm) {
            EXPECT_EQ(f.control, BTR_DM);
            EXPECT_EQ(f.dlci, c.dlci);
            EXPECT_EQ(slot, BTR_NONE);
            // A refused PN must not leave a half-made entry behind, such as a slot in use for DLCI
            // 0 of this session.
            for (const BtR_Dlci &d : BtRDLCI)
                EXPECT_FALSE(d.session == 0 && d.dlci == 0 && d.state != 0);
            continue;
        }
        ASSERT_EQ(f.mccType, BTR_MCC_PN);
        EXPECT_FALSE(f.mccCommand);
        ASSERT_EQ(f.mccValues.size(), 8u);
        EXPECT_EQ(f.mccValues[0], c.dlci);
        EXPECT_EQ(f.mccValues[1], c.answeredIcl);
        // The frame size travels low byte first: 1013 is 0x03F5, sent as 0xF5, 0x03.
        EXPECT_EQ(f.mccValues[4] | (f.mccValues[5] << 8), c.answeredN1);
        EXPECT_EQ(f.mccValues[7], c.answeredK);
        ASSERT_NE(slot, BTR_NONE);
        EXPECT_EQ(BtRDLCI[slot].frameSize, c.answeredN1);
        EXPECT_EQ(BtRDLCI[slot].txCredits, c.credits);
        EXPECT_EQ(BtRConn[0].creditFlow, c.icl == 0xF0 ? 1 : 0);
        // The accepted cases share one DLCI, so the slot is cleared to keep one case's settings
        // out of the next.
        BtR_Reset_Dlci(slot);
    }
}

TEST_F(Control, ShortPnReadsMissingBytesAsZero)
{
    // Type and length only, and then nothing at all: answered as a frame size of 0.
    for (const Bytes &values : {Bytes{kDlci}, Bytes{}}) {
        // 0x83 is the PN command type. The length byte is the count times two plus one: 3 for the
        // lone DLCI and 1 for no values.
        Bytes body = {0x83, static_cast<uint8_t>(values.size() * 2 + 1)};
        body.insert(body.end(), values.begin(), values.end());
        const RfcommFrame f = answer(peer_.uih(0, body));
        EXPECT_EQ(f.control, BTR_DM);
    }
    // A length byte that promises more than the frame holds reads nothing beyond it.
    const RfcommFrame f = answer(peer_.uih(0, {0x83, 0x11, kDlci}));
    EXPECT_EQ(f.control, BTR_DM);
    // A type byte without even a length byte is answered as not supported.
    const RfcommFrame lone = answer(peer_.uih(0, {0xF3}));
    EXPECT_EQ(lone.mccType, BTR_MCC_NSC);
}

TEST_F(Control, RemotePortNegotiation)
{
    // The values after the DLCI are baud rate, format, flow control, XON, XOFF and a two-byte
    // mask. The answer keeps a mask bit where the proposal is accepted: rate 3 differs from this
    // side's 6, so 0x7F becomes 0x7E. Asking for flow control clears the whole high byte, and a
    // query has a mask of 0.
    const struct Case {
        const char *name;
        Bytes values;
        uint16_t mask;
    } cases[] = {
        {"query", {kDlci * 4 + 3}, 0x0000},
        {"9600 baud 8N1", {kDlci * 4 + 3, 3, 0x03, 0x00, 0x11, 0x13, 0x7F, 0x00}, 0x007E},
        {"all accepted", {kDlci * 4 + 3, 6, 0x03, 0x00, 0x11, 0x13, 0x7F, 0x3F}, 0x3F7F},
        {"flow control asked", {kDlci * 4 + 3, 6, 0x03, 0x01, 0x11, 0x13, 0x7F, 0x3F}, 0x007F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RfcommFrame f = answer(peer_.mcc(BTR_MCC_RPN, true, c.values));
        ASSERT_EQ(f.mccType, BTR_MCC_RPN);
        EXPECT_FALSE(f.mccCommand);
        // Whatever was proposed, the answer states this side's own fixed settings; only the mask
        // differs between cases.
        EXPECT_EQ(f.mccValues,
                  (Bytes{static_cast<uint8_t>(kDlci * 4 + 3), 6, 0x03, 0x00, 0x11, 0x13,
                         static_cast<uint8_t>(c.mask & 0xFF), static_cast<uint8_t>(c.mask >> 8)}));
    }
    // Responses are not answered.
    rx(peer_.mcc(BTR_MCC_RPN, false, {kDlci * 4 + 3}));
    EXPECT_TRUE(take().empty());
}

TEST_F(Control, TestEchoAndUnknownCommands)
{
    Bytes pattern(200);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i);
    // The 200 bytes need the two-byte length form: 72 * 2 = 0x90 and then 0x01.
    Bytes body = {0x23, static_cast<uint8_t>((200 & 0x7F) * 2), 200 >> 7};
    body.insert(body.end(), pattern.begin(), pattern.end());
    const RfcommFrame echo = answer(peer_.uih(0, body));
    ASSERT_EQ(echo.mccType, BTR_MCC_TEST);
    // The echo is cut to the first 124 bytes of the pattern instead of being refused.
    EXPECT_EQ(echo.mccValues, Bytes(pattern.begin(), pattern.begin() + 124));

    const RfcommFrame nsc = answer(peer_.uih(0, {0xF3, 0x01}));
    EXPECT_EQ(nsc.mccType, BTR_MCC_NSC);
    // The answer to an unknown command carries the type byte that was not understood.
    EXPECT_EQ(nsc.mccValues, Bytes{0xF3});

    const RfcommFrame rls = answer(peer_.mcc(BTR_MCC_RLS, true, {kDlci * 4 + 3, 0x05}));
    EXPECT_EQ(rls.mccType, BTR_MCC_RLS);
    EXPECT_EQ(rls.mccValues, (Bytes{kDlci * 4 + 3, 0x05}));
}

TEST_F(Control, ModemStatusFlowControlHoldsData)
{
    const BTR_CONN_IDX idx = peer_dlc(kChannel);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    const uint16_t slot = BTR_CONN_SLOT(idx);
    BtRDLCI[slot].qos.hook = nullptr;
    // 0x8F differs from 0x8D in bit 1, the flow control bit, by which the peer asks this side to
    // stop sending on this DLC.
    EXPECT_EQ(answer(peer_.msc(true, kDlci, 0x8F)).mccType, BTR_MCC_MSC);
    EXPECT_EQ(BtRDLCI[slot].state, BTR_DLC_STOPPED);
    // The result is 0, not BTR_NONE: the write was accepted and its data waits in txBuf, as the
    // checks below confirm.
    EXPECT_EQ(BtR_API_Write(idx, reinterpret_cast<const uint8_t *>("hold"), 4), 0);
    EXPECT_TRUE(take().empty());
    EXPECT_NE(BtRDLCI[slot].txBuf, nullptr);
    // The answer first, then the held data, once the stack task ran the DLC's wake-up.
    rx(peer_.msc(true, kDlci, 0x8D));
    EXPECT_EQ(BtRDLCI[slot].state, BTR_DLC_OPEN);
    // The wake-up is a posted message, so the held data leaves only when the task runs.
    run();
    const std::vector<RfcommFrame> out = take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].mccType, BTR_MCC_MSC);
    EXPECT_EQ(out[1].payload, (Bytes{'h', 'o', 'l', 'd'}));
}

TEST_F(Control, AggregateFlowControlFailsWrites)
{
    const BTR_CONN_IDX idx = peer_dlc(kChannel);
    // FCOFF stops the whole session. Unlike a stop by modem status on one DLC, it makes writes
    // fail instead of holding their data.
    EXPECT_EQ(answer(peer_.mcc(BTR_MCC_FCOFF, true, {})).mccType, BTR_MCC_FCOFF);
    EXPECT_EQ(BtR_API_Write(idx, reinterpret_cast<const uint8_t *>("x"), 1), BTR_NONE);
    EXPECT_EQ(answer(peer_.mcc(BTR_MCC_FCON, true, {})).mccType, BTR_MCC_FCON);
    BtRDLCI[BTR_CONN_SLOT(idx)].qos.hook = nullptr;
    // A result of 1 also shows that the refused byte was not kept: a chain with both would have
    // sent 2.
    EXPECT_EQ(BtR_API_Write(idx, reinterpret_cast<const uint8_t *>("x"), 1), 1);
}

TEST_F(Control, IncomingDlcOpensThroughModemStatus)
{
    rx(peer_.pn(true, kDlci, 0xF0, 500, 2));
    rx(peer_.sabm(kDlci));
    std::vector<RfcommFrame> out = take();
    // One answer to the PN and one to the SABM.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].control, BTR_UA);
    const uint16_t slot = BtR_dlci2idx(0, kDlci);
    // The upper layer hears of the connection at the SABM, before any modem status has been
    // exchanged.
    EXPECT_EQ(events_of(BTR_CONN_IDX_MAKE(0, slot)), std::vector<uint32_t>{BTR_CM_CONNECT_IND});
    // The peer's MSC: this side echoes it and sends its own, once.
    rx(peer_.msc(true, kDlci, 0x8D));
    out = take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].mccCommand);
    EXPECT_TRUE(out[1].mccCommand);
    EXPECT_EQ(out[1].mccValues, (Bytes{kDlci * 4 + 3, 0x8D}));
    // The peer's response to this side's own MSC completes the exchange in both directions, after
    // which the DLC must be open.
    rx(peer_.msc(false, kDlci, 0x8D));
    EXPECT_EQ(BtRDLCI[slot].state, BTR_DLC_OPEN);
    EXPECT_EQ(events_of(BTR_CONN_IDX_MAKE(0, slot)), std::vector<uint32_t>{BTR_CM_CONNECT_IND});
}

} // namespace
} // namespace rfcomm_test
