// OBEX over RFCOMM: reassembly and credits, the refusal of traffic without slot, corrupt
// frames and packets larger than agreed; an incoming L2CAP channel without binding.
#include "bto_client.h"
#include "bto_transport.h"
#include "obex_peer.h"

namespace
{

using namespace obex_client;

class Transport : public Client
{
  protected:
    // A client slot with its link open and its opening credits counted.
    uint16_t linked()
    {
        const uint16_t slot = client();
        open_link(slot);
        world().credits.clear();
        return slot;
    }
};

TEST_F(Transport, CreditsGoWithTheOpeningEveryShortFrameAndEverySentPacket)
{
    const uint16_t slot = client();
    open_link(slot);
    EXPECT_EQ(world().credits, (std::vector<unsigned>{5}));
    EXPECT_EQ(BtOConn[slot].credits, 5u);
    EXPECT_TRUE(no_timer(slot)); // the opening's timer ends with it
    ASSERT_EQ(BtO_CLIENT_Send_OP_Connect_Req(slot, packet(slot)), 1u);
    EXPECT_EQ(world().credits, (std::vector<unsigned>{5, 1}));
    ASSERT_EQ(world().written.size(), 1u);
    EXPECT_EQ(world().written[0], (Bytes{0x80, 0x00, 0x07, 0x10, 0x00, 0x1F, 0x78}));
    EXPECT_EQ(credits_total(), BtOConn[slot].credits);
}

TEST_F(Transport, APacketInThreeFramesIsDeliveredOnceAfterTheLast)
{
    const uint16_t slot = linked();
    BtOConn[slot].clientMainState = BTO_CLMAINST_OP_PUT;
    Bytes put = response(0xA0, Bytes(597, 0x42));
    ASSERT_EQ(put.size(), 600u);
    deliver(put, {200, 200});
    EXPECT_EQ(world().credits, (std::vector<unsigned>{1, 1}));
    EXPECT_EQ(numbers(slot, 3).back(), BTO_EVT_PUT_OK);
    EXPECT_EQ(BtOConn[slot].rxBuffer, nullptr);
    EXPECT_TRUE(obex_bench::settle([&] { return !BtO_JOB_IsInProgress(slot); }));
    EXPECT_EQ(obex_bench::heard().of(slot).size(), 3u); // allocated, connected, put once
}

TEST_F(Transport, ShortOversizedAndCorruptFrames)
{
    const uint16_t slot = linked();
    // Two bytes alone: kept, one credit.
    deliver({0xA0, 0x00});
    EXPECT_NE(BtOConn[slot].rxBuffer, nullptr);
    EXPECT_EQ(world().credits, (std::vector<unsigned>{1}));
    // The rest, with bytes beyond the length: delivered whole.
    BtOConn[slot].clientMainState = BTO_CLMAINST_OP_SETPATH;
    deliver({0x03, 0xEE, 0xEE});
    EXPECT_TRUE(
        obex_logged("[00]: Reassemble error: There is more data in buffer then expected![5/3]"));
    EXPECT_EQ(BtOConn[slot].rxBuffer, nullptr);
    EXPECT_EQ(numbers(slot, 3).back(),
              BTO_EVT_SETPATH_FAILED); // its prefix disagrees with the data
    // A frame with a bad status closes the link; the slot then sees the close.
    deliver(response(0xA0), {}, BTR_DATA_ERROR);
    EXPECT_TRUE(obex_logged("[00]: RFCOMM CRC Error - Closing Connection sIdx:0 dIdx:1"));
    EXPECT_EQ(calls_named("BtR_API_Close 0x100"), 1);
    EXPECT_EQ(BtOConn[slot].state, BTO_SLOT_TERMINATING);
    BtO_RFCOMM_CMCb(kLink, BTR_CM_DISCONNECT_CFM, 0);
    EXPECT_EQ(calls_named("BtR_API_UnRegisterUL 12"), 1);
    EXPECT_EQ(BtOConn[slot].lowerLayer, BTO_LL_NONE);
    EXPECT_EQ(BtOConn[slot].rfcommConnId, BTO_NO_RFCOMM_CONN);
    const auto heard = numbers(slot, 5);
    EXPECT_EQ(heard[3], BTO_EVT_DISCONNECTED);
    EXPECT_EQ(heard[4], BTO_EVT_DISPOSED);
}

TEST_F(Transport, APacketAnnouncedBeyondTheInMtuOrBelowItsPrefixClosesTheLink)
{
    const struct {
        const char *name;
        uint16_t length;
    } cases[] = {{"beyond the in MTU", 9000}, {"below the prefix", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        obex_bench::heard().clear();
        const uint16_t slot = linked();
        azurn_testing::clear_layer_calls();
        const uint32_t freeNodes = azurn_testing::free_buffer_nodes();
        deliver({0xA0, static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length), 0x10,
                 0x00});
        EXPECT_TRUE(obex_logged("[00]: RFCOMM Invalid packet length " + std::to_string(c.length) +
                                " (in MTU 8056)"));
        EXPECT_EQ(BtOConn[slot].rxBuffer, nullptr);
        EXPECT_EQ(azurn_testing::free_buffer_nodes(), freeNodes);
        EXPECT_TRUE(world().credits.empty());
        EXPECT_EQ(calls_named("BtR_API_Close 0x100"), 1);
        BtO_RFCOMM_CMCb(kLink, BTR_CM_DISCONNECT_CFM, 0);
        ASSERT_EQ(numbers(slot, 4)[3], BTO_EVT_DISPOSED);
        EXPECT_EQ(BtO_CORE_ConfirmDispose(slot), 1u);
        azurn_testing::log_clear();
    }
}

TEST_F(Transport, TrafficWithoutSlotIsRefused)
{
    deliver(response(0x80), {}, BTR_DATA_IND, BTR_CONN_IDX_MAKE(1, 3));
    ASSERT_EQ(world().refusals.size(), 1u);
    EXPECT_EQ(world().refusals[0], (Bytes{0x60, 0x00, 0x07, 0x10, 0x00, 0x00, 0xFF}));
    // An invalid id is not answered; an event on a link without slot is only logged.
    deliver(response(0x80), {}, BTR_DATA_IND, BTO_NO_RFCOMM_CONN);
    EXPECT_EQ(world().refusals.size(), 1u);
    BtO_RFCOMM_CMCb(BTR_CONN_IDX_MAKE(1, 3), BTR_CM_DISCONNECT_IND, 0);
    EXPECT_TRUE(
        obex_logged("BtO_RFCOMM_CMCb with unknown RfCommId : sIdx:1 dIdx:3 (Unknown Connection)"));
    uint8_t small[6];
    uint16_t length = sizeof small;
    BtO_CORE_GetRefuseConnData(small, &length);
    EXPECT_EQ(length, 6u);
}

TEST_F(Transport, OpeningFailures)
{
    // No RFCOMM upper layer left: connect failed at once.
    world().registerAnswer = BTR_NONE;
    const uint16_t slot = client();
    EXPECT_EQ(connect_on_rfcomm(slot), 1u);
    EXPECT_TRUE(obex_logged("[00]: No more RFCOMM Upper Layer slots available"));
    EXPECT_EQ(numbers(slot, 3),
              (std::vector<uint32_t>{0, BTO_EVT_CONNECTION_FAILED, BTO_EVT_DISPOSED}));
    EXPECT_EQ(BtO_CORE_ConfirmDispose(slot), 1u);
    // RFCOMM refusing the link: the upper layer is undone.
    world().registerAnswer = 12;
    world().openAnswer = BTR_CONN_IDX_INVALID;
    const uint16_t again = client();
    connect_on_rfcomm(again);
    EXPECT_TRUE(obex_logged("[00]: Opening RFCOMM failed"));
    EXPECT_EQ(calls_named("BtR_API_UnRegisterUL 12"), 1);
    EXPECT_EQ(BtOConn[again].rfcommUlId, BTO_NONE);
    EXPECT_EQ(numbers(again, 3)[1], BTO_EVT_CONNECTION_FAILED);
}

TEST_F(Transport, L2capIncomingChannelWithoutBindingIsHandedTheRefusingSettings)
{
    void *settings = nullptr, *ertr = nullptr;
    EXPECT_EQ(BtO_L2CAP_ConnectCB(2, &settings, &ertr), 1u);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(static_cast<BtL_ULsettings *>(settings)->blob, BTO_L2CAP_NO_SLOT);
    EXPECT_EQ(BTO_L2CAPSettings.blob, 0xFFFFu);
    EXPECT_TRUE(obex_logged("[XX]: L2CAP Unwanted connection connecting..."));
    EXPECT_EQ(BtO_L2CAP_ConnectCB(2, nullptr, &ertr), 0u);
}

} // namespace
