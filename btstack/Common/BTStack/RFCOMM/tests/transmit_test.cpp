// The transmit module: frames cut within the credits, one per wake-up, DLCs taking turns,
// the signalling queue's limit.
#include "rfcomm_fixture.h"

#include "blm_buf_data.h"
#include "btk_buf.h"
#include "recorded_calls.h"

#include <functional>
#include <string>

namespace rfcomm_test
{
namespace
{

// The cases share one registration without a channel of its own, through which open() opens DLCs
// towards the peer. It is made after the base SetUp, which initialises RFCOMM.
class Transmit : public Rfcomm
{
  protected:
    void SetUp() override
    {
        Rfcomm::SetUp();
        ul_ = register_ul(BTR_SCN_NONE);
    }

    // An invalid index is returned for the case to assert on, since ASSERT needs a function
    // returning void. The slot is touched just for a valid index, because an invalid one would
    // lead to a wrong row of the table.
    BTR_CONN_IDX open(uint8_t channel, uint8_t credits, uint16_t n1 = 1013)
    {
        const BTR_CONN_IDX idx = local_dlc(ul_, channel, credits, n1);
        if (idx != BTR_CONN_IDX_INVALID)
            BtRDLCI[BTR_CONN_SLOT(idx)].qos.hook = nullptr;
        return idx;
    }

    uint16_t ul_ = BTR_NONE;
};

// With N1 at 1013 a frame carries 1008 bytes, so 3000 bytes leave as 1008, 1008 and 984 and use up
// the three credits. Write returns the 1008 that went out at once; the rest waits in the DLC's
// queue.
TEST_F(Transmit, LargeWriteLeavesOneFramePerWakeUp)
{
    const BTR_CONN_IDX idx = open(1, 3);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    const uint16_t slot = BTR_CONN_SLOT(idx);
    Bytes data(3000);
    // The pattern repeats after 256 bytes, and 1008 is no multiple of that, so frames swapped or
    // repeated would show in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(BtR_API_GetMaxUlDatatosend(idx), 1008);
    EXPECT_EQ(BtR_API_Write(idx, data.data(), 3000), 1008);
    EXPECT_EQ(BtR_CanSendPacket(kPeer, BtR_API_GetDLCI(idx)), 0u);
    Bytes received;
    std::vector<size_t> sizes;
    // The first turn collects the frame Write itself sent, the next two those of the wake-ups. The
    // fourth shows that nothing follows.
    for (int turn = 0; turn < 4; ++turn) {
        for (const RfcommFrame &f : take()) {
            EXPECT_TRUE(f.wellFormed);
            sizes.push_back(f.payload.size());
            received.insert(received.end(), f.payload.begin(), f.payload.end());
        }
        // L2CAP reports each frame sent; the stack task's wake-up sends the next.
        run();
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{1008, 1008, 984}));
    EXPECT_EQ(received, data);
    EXPECT_EQ(BtRDLCI[slot].txCredits, 0);
    EXPECT_EQ(BtR_CanSendPacket(kPeer, BtR_API_GetDLCI(idx)), 1u);
    EXPECT_EQ(events_of(idx).back(), BTR_CM_TX_READY);
}

// Write returns 0 here although the four bytes are kept: the result counts what was sent, not what
// was accepted. The later frame proves that they were queued.
TEST_F(Transmit, WithoutCreditsDataWaitsForACreditFrame)
{
    const BTR_CONN_IDX idx = open(1, 0);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    EXPECT_EQ(BtR_API_Write(idx, reinterpret_cast<const uint8_t *>("wait"), 4), 0);
    run();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(BtR_CanSendPacket(kPeer, BtR_API_GetDLCI(idx)), 0u);
    // An empty payload with one credit, enough for the one frame that is waiting.
    rx(peer_.uih(BtR_API_GetDLCI(idx), {}, 1));
    run();
    const std::vector<RfcommFrame> out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, (Bytes{'w', 'a', 'i', 't'}));
    EXPECT_EQ(BtR_CanSendPacket(kPeer, BtR_API_GetDLCI(idx)), 1u);
}

TEST_F(Transmit, TwoDlcsTakeTurns)
{
    const BTR_CONN_IDX a = open(1, 10);
    const BTR_CONN_IDX b = open(2, 10);
    ASSERT_NE(a, BTR_CONN_IDX_INVALID);
    ASSERT_NE(b, BTR_CONN_IDX_INVALID);
    // 2016 bytes are two full frames of 1008 for each DLC.
    const Bytes big(2016, 0x11);
    // L2CAP refuses while both writes are made, so both queues are full before the first frame
    // leaves. Otherwise the first write would send a frame before the second DLC had data, and the
    // order would say nothing about the turns.
    fill_l2cap();
    BtR_API_Write(a, big.data(), static_cast<uint32_t>(big.size()));
    BtR_API_Write(b, big.data(), static_cast<uint32_t>(big.size()));
    release_l2cap();
    std::vector<uint8_t> order;
    for (int turn = 0; turn < 4; ++turn) {
        run();
        for (const RfcommFrame &f : take_data())
            order.push_back(f.dlci);
    }
    EXPECT_EQ(order, (std::vector<uint8_t>{2, 4, 2, 4}));
}

// Ten refused signalling frames are held in the queue. The eleventh finds it full, and the session
// is given up: the DLC's user is told of the disconnect and the session's row is free again.
TEST_F(Transmit, EleventhSignallingFrameWhileRefusedEndsTheSession)
{
    const BTR_CONN_IDX idx = open(1, 10);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    fill_l2cap();
    for (int i = 0; i < 10; ++i)
        BtR_API_SendCredit(idx, 1);
    EXPECT_EQ(BtRConn[0].sigQueue.count, 10u);
    // The list is tested for being empty first, as back() on an empty vector is undefined.
    EXPECT_TRUE(events_of(idx).empty() || events_of(idx).back() != BTR_CM_DISCONNECT_IND);
    BtR_API_SendCredit(idx, 1);
    EXPECT_EQ(events_of(idx).back(), BTR_CM_DISCONNECT_IND);
    EXPECT_EQ(BtRConn[0].l2capChannel, BTR_L2CAP_FREE);
}

// 1500 bytes make frames of 1008 and 492. After the refusal all 1500 must still be in the queue,
// so a frame cut for L2CAP and not taken loses nothing. Three turns leave one spare after the two
// frames.
TEST_F(Transmit, RefusedFramesAreResentWhole)
{
    const BTR_CONN_IDX idx = open(1, 5);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    fill_l2cap();
    const Bytes data(1500, 0x42);
    EXPECT_EQ(BtR_API_Write(idx, data.data(), 1500), 0);
    EXPECT_EQ(BLM_Buf_DataLen(BtRDLCI[BTR_CONN_SLOT(idx)].txBuf), 1500);
    release_l2cap();
    Bytes received;
    for (int turn = 0; turn < 3; ++turn) {
        run();
        for (const RfcommFrame &f : take_data()) {
            EXPECT_TRUE(f.wellFormed);
            received.insert(received.end(), f.payload.begin(), f.payload.end());
        }
    }
    EXPECT_EQ(received.size(), data.size());
    EXPECT_EQ(received, data);
}

// N1 of 23 leaves 18 bytes of payload. Extra header room of 18 uses all of it, so no buffer is
// given.
TEST_F(Transmit, BufferAllocationLimits)
{
    const BTR_CONN_IDX idx = open(1, 5, 23);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    EXPECT_EQ(BtR_API_GetMaxUlDatatosend(idx), 18);
    // Extra header room that leaves no payload gives no buffer.
    EXPECT_EQ(BtR_API_AllocBuffer(idx, 18, 10), nullptr);
    EXPECT_EQ(BtR_API_AllocBuffer(idx, 100, 10), nullptr);
    EXPECT_EQ(BtR_API_AllocBuffer(0x0802, 0, 10), nullptr);
    BLM_BUF *buf = BtR_API_AllocBuffer(idx, 2, 40);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(BLM_Buf_DataLen(buf), 40);
    BLM_Buf_CopyFromMemEx(buf, std::string(40, 'z').data(), 40, 0);
    // The 16 bytes sent at once are the 18 of a frame less the 2 of header room asked for above.
    EXPECT_EQ(BtR_API_WriteBuf(idx, buf), 16);
    EXPECT_EQ(BtR_FooterRequiredSpace(idx), 1u);
    EXPECT_EQ(BtR_API_Write(0x0802, reinterpret_cast<const uint8_t *>("x"), 1), BTR_NONE);
}

// A chain WriteBuf refuses stays the caller's, whole and unqueued: only one it takes leaves on
// L2CAP's sender thread, so its caller keeps no reference to drop afterwards.
TEST_F(Transmit, ARefusedChainStaysTheCallers)
{
    const BTR_CONN_IDX idx = open(1, 5);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    const uint16_t slot = BTR_CONN_SLOT(idx);
    // The neighbouring slot, wrapping to 0 after the last, so the index stays inside the table.
    // The assertion below makes sure that it is free.
    const uint16_t unused = static_cast<uint16_t>((slot + 1) % BTR_MAX_DLCI);
    ASSERT_EQ(BtRDLCI[unused].state, 0u);
    // The order of the rows matters. The first two leave the DLC open, the third closes it, and
    // the fourth relies on that close: the peer's UA for DLCI 2 answers it and the session, left
    // without a DLC, starts to disconnect.
    const struct {
        const char *name;
        std::function<void()> before;
        BTR_CONN_IDX idx;
    } cases[] = {
        {"an invalid index", [] {}, BTR_CONN_IDX_INVALID},
        {"a DLC not in use", [] {}, BTR_CONN_IDX_MAKE(0, unused)},
        {"a closing DLC", [&] { EXPECT_EQ(BtR_API_Close(idx), 1u); }, idx},
        {"a closing session",
         [&] {
             rx(peer_.ua(2));
             EXPECT_EQ(BtRConn[0].state, BTR_DISCONNECTING);
         },
         idx},
    };
    const Bytes data{1, 2, 3, 4};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        k.before();
        // Drops the frames the step itself caused, so the last check of the round sees nothing but
        // what WriteBuf sent.
        take();
        BLM_BUF *chain = BtK_Buf_AllocEx(static_cast<uint32_t>(data.size()), 16);
        ASSERT_NE(chain, nullptr);
        BLM_Buf_ConcatFromMemEx(chain, data.data(), static_cast<uint32_t>(data.size()), 0);
        EXPECT_EQ(BtR_API_WriteBuf(k.idx, chain), BTR_NONE);
        // One reference means that the caller is still the sole owner, and the free further down
        // gives back the last one.
        EXPECT_EQ(chain->b_refcnt, 1);
        EXPECT_EQ(azurn_testing::chain_bytes(chain), data);
        EXPECT_EQ(BtRDLCI[slot].txBuf, nullptr);
        EXPECT_EQ(BtK_Buf_FreeEx(chain), 0);
        EXPECT_EQ(take_data().size(), 0u);
    }
}

} // namespace
} // namespace rfcomm_test
