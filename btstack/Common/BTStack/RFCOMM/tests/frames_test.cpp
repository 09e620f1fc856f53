// Frames byte for byte, their lengths and FCS, and the receive path's checks.
#include "rfcomm_fixture.h"

namespace rfcomm_test
{
namespace
{

TEST_F(Rfcomm, FramesAreByteForByteTheStandardOnes)
{
    // The initiator opens the multiplexer: SABM on DLCI 0.
    const uint16_t ul = register_ul(BTR_SCN_NONE);
    // With the L2CAP connection held back, the SABM must wait; it may appear only after
    // answer_connect.
    hold_l2cap(true);
    ASSERT_NE(BtR_API_Open(kUser, kChannel, ul), BTR_CONN_IDX_INVALID);
    EXPECT_TRUE(take_raw().empty());
    answer_connect(0);
    // 0x03 is DLCI 0 with the C/R and EA bits set, 0x3F is SABM with the poll bit, 0x01 is a
    // length of zero, and the last byte is the FCS.
    EXPECT_EQ(take_raw(), (std::vector<Bytes>{{0x03, 0x3F, 0x01, 0x1C}}));
    // Its UA to a peer's SABM on a DLCI, and its DISC.
    BtR_send_all_except_uih(0, 0, BTR_UA);
    BtR_send_all_except_uih(0, 0, BTR_DISC);
    // The C/R bit depends on both role and frame kind: the initiator sends its response UA with
    // the bit clear, 0x01, and its command DISC with it set, 0x03.
    EXPECT_EQ(take_raw(), (std::vector<Bytes>{{0x01, 0x73, 0x01, 0xB6}, {0x03, 0x53, 0x01, 0xFD}}));
    // The responder's UA on DLCI 0.
    BtRConn[0].initiator = 0;
    BtR_send_all_except_uih(0, 0, BTR_UA);
    // For the responder the bit is the other way round, so the same UA now starts with 0x03 and
    // its FCS changes too.
    EXPECT_EQ(take_raw(), (std::vector<Bytes>{{0x03, 0x73, 0x01, 0xD7}}));
}

TEST_F(Rfcomm, UihDataFromTheInitiator)
{
    const uint16_t ul = register_ul(BTR_SCN_NONE);
    const BTR_CONN_IDX idx = local_dlc(ul, 1);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    // Removes the QoS hook so that the write sends at once.
    BtRDLCI[BTR_CONN_SLOT(idx)].qos.hook = nullptr;
    EXPECT_EQ(BtR_API_Write(idx, reinterpret_cast<const uint8_t *>("abc"), 3), 3);
    // DLCI 2 from the initiator gives 2 * 4 + 2 + 1 = 0x0B, and three payload bytes give 3 * 2 + 1
    // = 0x07. The FCS 0x9A covers only the first two bytes.
    EXPECT_EQ(take_raw(), (std::vector<Bytes>{{0x0B, 0xEF, 0x07, 0x61, 0x62, 0x63, 0x9A}}));
}

TEST_F(Rfcomm, LengthBytesOfSentAndReceivedPayloads)
{
    const uint16_t ul = register_ul(kChannel);
    peer_session();
    const BTR_CONN_IDX idx = peer_dlc(kChannel);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    BtRDLCI[BTR_CONN_SLOT(idx)].qos.hook = nullptr;
    (void)ul;
    // 127 is the largest payload with a one-byte length and 128 the smallest that needs two, so
    // the frames measure 131 and 133 bytes.
    for (size_t n : {size_t{127}, size_t{128}}) {
        SCOPED_TRACE(n);
        const Bytes payload(n, 0x5A);
        ASSERT_EQ(BtR_API_Write(idx, payload.data(), static_cast<uint32_t>(n)), n);
        const std::vector<Bytes> sent = take_raw();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].size(), n + (n < 128 ? 4 : 5));
        const RfcommFrame f = RfcommPeer::parse(sent[0]);
        EXPECT_TRUE(f.wellFormed);
        EXPECT_EQ(f.payload, payload);
        world().data.clear();
        // The same payload then comes in from the peer, so the receive side is tested at the same
        // limit.
        rx(peer_.uih(BtRDLCI[BTR_CONN_SLOT(idx)].dlci, payload));
        ASSERT_EQ(world().data.size(), 1u);
        EXPECT_EQ(world().data[0].bytes, payload);
    }
}

TEST_F(Rfcomm, MalformedFramesChangeNothing)
{
    register_ul(kChannel);
    peer_session();
    const BTR_CONN_IDX idx = peer_dlc(kChannel);
    const uint8_t dlci = BtR_API_GetDLCI(idx);
    world().events.clear();
    world().data.clear();

    // One byte too many: dropped without any event.
    Bytes longer = peer_.uih(dlci, {1, 2, 3});
    // The extra byte goes in before the FCS. The FCS stays correct, since it covers only address
    // and control, so the length check alone must reject the frame: the length byte says 3 and
    // four bytes follow.
    longer.insert(longer.end() - 1, 0x00);
    rx(longer);
    EXPECT_TRUE(world().data.empty());

    // A bad FCS on SABM, UA, DM or DISC: nothing sent, nothing changed.
    for (Bytes f :
         {peer_.sabm(dlci), peer_.ua(dlci), peer_.dm(dlci), peer_.disc(dlci), peer_.disc(0)}) {
        // Flipping one bit of the last byte spoils the FCS and leaves the rest of the frame valid.
        f.back() ^= 0x01;
        rx(f);
    }
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(world().events.empty());
    EXPECT_EQ(BtRDLCI[BTR_CONN_SLOT(idx)].state, BTR_DLC_OPEN);
    EXPECT_EQ(BtRConn[0].state, BTR_SESSION_OPEN);

    // A bad FCS on UIH: data event 2 without data.
    Bytes bad = peer_.uih(dlci, {1, 2, 3});
    bad.back() ^= 0x01;
    rx(bad);
    ASSERT_EQ(world().data.size(), 1u);
    // The upper layer is told that data was lost, but the damaged bytes are not passed on.
    EXPECT_EQ(world().data[0].dataEvent, BTR_DATA_ERROR);
    EXPECT_TRUE(world().data[0].bytes.empty());

    // Too short, and an unknown control value.
    rx({0x03, 0x3F});
    rx({0x0B, 0x99, 0x01, 0x00});
    // The single entry is still the earlier error event, so neither frame reached the upper layer.
    EXPECT_EQ(world().data.size(), 1u);
}

TEST_F(Rfcomm, CreditBytesCountOnlyWithCreditFlow)
{
    register_ul(kChannel);
    peer_session();
    const BTR_CONN_IDX idx = peer_dlc(kChannel, 7);
    const uint16_t slot = BTR_CONN_SLOT(idx);
    const uint8_t dlci = BtR_API_GetDLCI(idx);
    rx(peer_.uih(dlci, {}, 3));
    // The 7 credits from the negotiation plus the 3 granted here.
    EXPECT_EQ(BtRDLCI[slot].txCredits, 10);
    // Grants saturate at the counter's ceiling.
    BtRDLCI[slot].txCredits = 0xFFF0;
    // 0xFFF0 + 0x20 is 0x10010, which would wrap to 0x10 in a 16-bit counter and leave the DLC
    // almost without credits.
    rx(peer_.uih(dlci, {}, 0x20));
    EXPECT_EQ(BtRDLCI[slot].txCredits, 0xFFFF);
    BtRDLCI[slot].txCredits = 10;
    BtRConn[0].creditFlow = 0;
    world().data.clear();
    rx(peer_.uih(dlci, {0x41}, 3));
    // With credit flow off the count stays at 10, yet the credit byte is still removed from the
    // payload, as the single byte 0x41 below shows.
    EXPECT_EQ(BtRDLCI[slot].txCredits, 10);
    ASSERT_EQ(world().data.size(), 1u);
    EXPECT_EQ(world().data[0].bytes, Bytes{0x41});
}

TEST_F(Rfcomm, FcsOfEveryCoveredLength)
{
    // Both covered lengths occur: two bytes, as for UIH, and three bytes, as for the frames whose
    // length field is covered too.
    const Bytes cases[] = {
        {0x03, 0x3F, 0x01}, {0x0B, 0xEF}, {0x01, 0x73, 0x01}, {0xFF, 0x00, 0x80}};
    for (const Bytes &c : cases) {
        const uint8_t fcs = BtR_calc_crc(c.data(), static_cast<uint32_t>(c.size()));
        // The test peer's own FCS routine gives the expected value, so the stack is not compared
        // with itself.
        EXPECT_EQ(fcs, RfcommPeer::fcs(c.data(), c.size()));
        EXPECT_EQ(BtR_check_crc(c.data(), static_cast<uint32_t>(c.size()), fcs), 0u);
        // BtR_check_crc returns 0 for a match and 1 for a mismatch, here caused by a single
        // flipped bit.
        EXPECT_EQ(BtR_check_crc(c.data(), static_cast<uint32_t>(c.size()),
                                static_cast<uint8_t>(fcs ^ 0x80)),
                  1u);
    }
}

TEST_F(Rfcomm, LogDataLeavesTheTextUntouched)
{
    // The array has no terminating zero, so its last byte is the one that writing a terminator in
    // place would destroy.
    const uint8_t text[4] = {'A', 'T', '+', 'X'};
    BtR_Log_Data(text, sizeof text);
    EXPECT_EQ(text[3], 'X');
}

} // namespace
} // namespace rfcomm_test
