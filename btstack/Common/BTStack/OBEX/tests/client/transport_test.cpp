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
        forget_credits();
        return slot;
    }
};

TEST_F(Transport, CreditsGoWithTheOpeningEveryShortFrameAndEverySentPacket)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = client();
        open_link(slot);
        EXPECT_EQ(credits(), (std::vector<unsigned>{5}));
        EXPECT_EQ(BtOConn[slot].credits, 5u);
        EXPECT_TRUE(no_timer(slot)); // the opening's timer ends with it
        ASSERT_EQ(BtO_CLIENT_Send_OP_Connect_Req(slot, packet(slot)), 1u);
        EXPECT_EQ(credits(), (std::vector<unsigned>{5, 1}));
        ASSERT_EQ(written().size(), 1u);
        EXPECT_EQ(written()[0], (Bytes{0x80, 0x00, 0x07, 0x10, 0x00, 0x1F, 0x78}));
        EXPECT_EQ(credits_total(), BtOConn[slot].credits);
    });
}

TEST_F(Transport, APacketInThreeFramesIsDeliveredOnceAfterTheLast)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = linked();
        BtOConn[slot].clientMainState = BTO_CLMAINST_OP_PUT;
        Bytes put = response(0xA0, Bytes(597, 0x42));
        ASSERT_EQ(put.size(), 600u);
        deliver(put, {200, 200});
        EXPECT_EQ(credits(), (std::vector<unsigned>{1, 1}));
        EXPECT_EQ(numbers(slot, 3).back(), BTO_EVT_PUT_OK);
        EXPECT_EQ(BtOConn[slot].rxBuffer, nullptr);
        EXPECT_TRUE(obex_bench::settle([&] { return !BtO_JOB_IsInProgress(slot); }));
        EXPECT_EQ(obex_bench::heard().of(slot).size(), 3u); // allocated, connected, put once
    });
}

TEST_F(Transport, ShortOversizedAndCorruptFrames)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = linked();
        // Two bytes alone: kept, one credit.
        deliver({0xA0, 0x00});
        EXPECT_NE(BtOConn[slot].rxBuffer, nullptr);
        EXPECT_EQ(credits(), (std::vector<unsigned>{1}));
        // The rest, with bytes beyond the length: delivered whole.
        BtOConn[slot].clientMainState = BTO_CLMAINST_OP_SETPATH;
        deliver({0x03, 0xEE, 0xEE});
        EXPECT_TRUE(obex_logged(
            "[00]: Reassemble error: There is more data in buffer then expected![5/3]"));
        EXPECT_EQ(BtOConn[slot].rxBuffer, nullptr);
        EXPECT_EQ(numbers(slot, 3).back(),
                  BTO_EVT_SETPATH_FAILED); // its prefix disagrees with the data
        // A frame with a bad FCS closes the link; the slot then sees the close.
        const BTR_CONN_IDX link = rfcomm_index();
        deliver(response(0xA0), {}, BTR_DATA_ERROR);
        EXPECT_TRUE(obex_logged("[00]: RFCOMM CRC Error - Closing Connection sIdx:" +
                                std::to_string(BTR_CONN_SESSION(link)) +
                                " dIdx:" + std::to_string(BTR_CONN_SLOT(link))));
        EXPECT_EQ(closes(), 1u);
        EXPECT_EQ(BtOConn[slot].state, BTO_SLOT_TERMINATING);
        EXPECT_EQ(obex_registrations(), 1u);
        confirm_close();
        EXPECT_EQ(obex_registrations(), 0u);
        EXPECT_EQ(BtOConn[slot].lowerLayer, BTO_LL_NONE);
        EXPECT_EQ(BtOConn[slot].rfcommConnId, BTO_NO_RFCOMM_CONN);
        const auto heard = numbers(slot, 5);
        EXPECT_EQ(heard[3], BTO_EVT_DISCONNECTED);
        EXPECT_EQ(heard[4], BTO_EVT_DISPOSED);
    });
}

TEST_F(Transport, APacketAnnouncedBeyondTheInMtuOrBelowItsPrefixClosesTheLink)
{
    testing_board::in_fresh_process([&] {
        const struct {
            const char *name;
            uint16_t length;
        } cases[] = {{"beyond the in MTU", 9000}, {"below the prefix", 2}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            obex_bench::heard().clear();
            const uint16_t slot = linked();
            const uint32_t freeNodes = azurn_testing::free_buffer_nodes();
            deliver({0xA0, static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length),
                     0x10, 0x00});
            EXPECT_TRUE(obex_logged("[00]: RFCOMM Invalid packet length " +
                                    std::to_string(c.length) + " (in MTU 8056)"));
            EXPECT_EQ(BtOConn[slot].rxBuffer, nullptr);
            // The DISC the stack sent is back in the pools once the controller took it.
            EXPECT_EQ(closes(), 1u);
            EXPECT_TRUE(until([&] { return azurn_testing::free_buffer_nodes() == freeNodes; }));
            EXPECT_TRUE(credits().empty());
            confirm_close();
            ASSERT_EQ(numbers(slot, 4)[3], BTO_EVT_DISPOSED);
            EXPECT_EQ(BtO_CORE_ConfirmDispose(slot), 1u);
            azurn_testing::log_clear();
        }
    });
}

TEST_F(Transport, TrafficWithoutSlotIsRefused)
{
    testing_board::in_fresh_process([&] {
        // The engine's RFCOMM registration of channel 3 without a binding: the DLC opens, no slot.
        ASSERT_EQ(BtO_RFCOMM_Register(3, 0, 16), 1u);
        const Dlci dlci = open_from_peer(3);
        const BTR_CONN_IDX link = rfcomm_index(dlci);
        ASSERT_NE(link, BTR_CONN_IDX_INVALID);
        deliver(response(0x80), {}, BTR_DATA_IND, dlci);
        ASSERT_TRUE(until([&] { return written(dlci).size() == 1; }));
        EXPECT_EQ(written(dlci)[0], (Bytes{0x60, 0x00, 0x07, 0x10, 0x00, 0x00, 0xFF}));
        // An invalid id, which RFCOMM never hands up, is not answered; an event on a link without
        // slot is only logged.
        BLM_BUF *b = obex_bench::buffer_of(response(0x80));
        BtO_RFCOMM_RdBufCb(BTO_NO_RFCOMM_CONN, b, BTR_DATA_IND);
        BLM_Buf_FreeChainEx(b);
        EXPECT_FALSE(testing_drivers::logged_containing("BT_RFCOMM", "BtR_API_Write"));
        EXPECT_EQ(written(dlci).size(), 1u);
        peer_leaves(dlci);
        EXPECT_TRUE(obex_logged("BtO_RFCOMM_CMCb with unknown RfCommId : sIdx:" +
                                std::to_string(BTR_CONN_SESSION(link)) + " dIdx:" +
                                std::to_string(BTR_CONN_SLOT(link)) + " (Unknown Connection)"));
        uint8_t small[6];
        uint16_t length = sizeof small;
        BtO_CORE_GetRefuseConnData(small, &length);
        EXPECT_EQ(length, 6u);
    });
}

TEST_F(Transport, OpeningFailures)
{
    testing_board::in_fresh_process([&] {
        // No RFCOMM upper layer left: connect failed at once.
        std::vector<uint16_t> taken;
        for (uint16_t ul = 0; ul < BTR_MAX_UL; ul++)
            taken.push_back(register_ul(BTR_SCN_NONE));
        const uint16_t slot = client();
        EXPECT_EQ(connect_on_rfcomm(slot), 1u);
        EXPECT_TRUE(obex_logged("[00]: No more RFCOMM Upper Layer slots available"));
        EXPECT_EQ(numbers(slot, 3),
                  (std::vector<uint32_t>{0, BTO_EVT_CONNECTION_FAILED, BTO_EVT_DISPOSED}));
        EXPECT_EQ(BtO_CORE_ConfirmDispose(slot), 1u);
        for (uint16_t ul : taken)
            BtR_API_UnRegisterUL(ul);
        // RFCOMM refusing the link (no such channel): the upper layer is undone.
        const uint16_t again = client();
        connect_on_rfcomm(again, 31);
        EXPECT_TRUE(obex_logged("[00]: Opening RFCOMM failed"));
        EXPECT_EQ(obex_registrations(), 0u);
        EXPECT_EQ(BtOConn[again].rfcommUlId, BTO_NONE);
        EXPECT_EQ(numbers(again, 3)[1], BTO_EVT_CONNECTION_FAILED);
    });
}

TEST_F(Transport, L2capIncomingChannelWithoutBindingIsHandedTheRefusingSettings)
{
    testing_board::in_fresh_process([&] {
        void *settings = nullptr, *ertr = nullptr;
        EXPECT_EQ(BtO_L2CAP_ConnectCB(2, &settings, &ertr), 1u);
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(static_cast<BtL_ULsettings *>(settings)->blob, BTO_L2CAP_NO_SLOT);
        EXPECT_EQ(BTO_L2CAPSettings.blob, 0xFFFFu);
        EXPECT_TRUE(obex_logged("[XX]: L2CAP Unwanted connection connecting..."));
        EXPECT_EQ(BtO_L2CAP_ConnectCB(2, nullptr, &ertr), 0u);
    });
}

} // namespace
