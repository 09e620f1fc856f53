// OBEX over L2CAP through its entry points, over the stack's L2CAP and HCI: the peer at the
// fake controller accepts the channel in enhanced retransmission mode and reads its frames.
#include "bt_l2cap.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "bto_transport.h"
#include "byte_fields.h"
#include "obex_peer.h"

namespace
{

using namespace obex_client;
using azurn_testing::at16;
using azurn_testing::u16;

constexpr uint8_t kConnectReq = 0x02, kConfigReq = 0x04;

class L2capTransport : public Client
{
  protected:
    void TearDown() override
    {
        if (!alone())
            return;
        // What a full channel holds never reaches the peer: the channel goes first.
        for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
            if (BtLCOCh[i].state != BTL_ST_IDLE)
                BtL_Free_CO_Ch(i);
        Client::TearDown();
    }

    // The slot's channel open at the peer.
    bool opened(const BTO_CONN &c)
    {
        return wait_for([&] {
            return c.l2capChannel < BTL_MAX_CO_CH && BtLCOCh[c.l2capChannel].state == BTL_ST_OPEN;
        });
    }
    // The option of that type in the stack's Configuration Request for the peer's CID.
    Bytes config_option(uint16_t peerCid, uint8_t type)
    {
        for (const Bytes &req : commands_received(kConfigReq)) {
            if (at16(req, 0) != peerCid)
                continue;
            for (size_t at = 4; at + 2 <= req.size(); at += 2u + req[at + 1])
                if ((req[at] & 0x7F) == type)
                    return Bytes(req.begin() + static_cast<long>(at + 2),
                                 req.begin() + static_cast<long>(at + 2 + req[at + 1]));
        }
        return {};
    }
    void entry_points();
};

TEST_F(L2capTransport, EntryPoints)
{
    testing_board::in_fresh_process([this] { entry_points(); });
}

void L2capTransport::entry_points()
{
    const uint16_t slot = client();
    BTO_CONN &c = BtOConn[slot];
    // Opening asks the peer for the PSM with the slot's in MTU and copies the templates with the
    // slot's index.
    EXPECT_EQ(BtO_L2CAP_Open(slot, 0x1011, 0), 1u);
    ASSERT_TRUE(opened(c));
    const uint8_t channel = static_cast<uint8_t>(c.l2capChannel);
    const std::vector<Bytes> connects = commands_received(kConnectReq);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(at16(connects[0], 0), 0x1011);
    EXPECT_EQ(config_option(BtLCOCh[channel].remoteCid, 0x01), u16(8056));
    EXPECT_EQ(BtLCOCh[channel].blob, slot);
    ASSERT_NE(BtLCOCh[channel].psmSettings, nullptr);
    EXPECT_EQ(BtLCOCh[channel].psmSettings->psm, BTO_L2CAP_OBEX_PSM);
    EXPECT_EQ(BtLCOCh[channel].readDest, &c.rxBuffer);
    EXPECT_TRUE(armed_for(slot, 60000));
    EXPECT_EQ(BtO_L2CAP_MoveCB(channel, 1, slot), 0u);
    EXPECT_EQ(BtO_L2CAP_MoveCB(channel, 0, slot), 1u);
    EXPECT_EQ(BtO_L2CAP_MoveCB(channel, 0, BTO_L2CAP_NO_SLOT), 0u);
    // Data without slot is refused on its channel; corrupt data dropped.
    BtO_L2CAP_DataReadyCB(channel, 0, 0, BTO_L2CAP_NO_SLOT);
    BtO_L2CAP_DataReadyCB(channel, 1, 0, slot);
    EXPECT_TRUE(obex_logged("[00]: L2CAP Incoming CORRUPTED/OVERFLOW/UNDERFLOW data (ignoring)"));
    // A full channel keeps exactly one buffer; a second full send fails. The peer acknowledges
    // nothing: the window of one frame holds the refusal, and the rest waits.
    const uint8_t byte[11] = {};
    for (int n = 0; n < 256 && BtL_SP_Write(channel, 1, byte) != BTL_WRITE_FULL; ++n) {
    }
    ASSERT_EQ(BtL_SP_Write(channel, 1, byte), BTL_WRITE_FULL);
    BLM_BUF *first = obex_bench::buffer_of({0x82, 0x00, 0x03});
    BLM_BUF *second = obex_bench::buffer_of({0x82, 0x00, 0x03});
    EXPECT_EQ(BtO_L2CAP_Send(slot, first), 1u);
    EXPECT_EQ(c.resendBuffer, first);
    EXPECT_EQ(BtO_L2CAP_Send(slot, second), 0u);
    EXPECT_EQ(c.resendBuffer, first);
    BLM_Buf_FreeChainEx(second);
    BLM_Buf_FreeChainEx(first);
    c.resendBuffer = nullptr;
    // Opening over another controller fails the slot.
    EXPECT_EQ(BtO_L2CAP_Open(slot, 0x1011, 1), 0u);
    EXPECT_TRUE(obex_logged("BtO_L2CAP_Open over AMP not supported"));
    EXPECT_EQ(c.l2capChannel, BTO_NONE);
}

} // namespace
