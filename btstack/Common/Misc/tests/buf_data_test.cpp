/*
 * Checks the chain functions on nodes of 16 bytes, small enough that a few bytes cross several
 * nodes. Bytes count up from 0 along a fresh chain, so a byte's value is also its offset and
 * misplaced data is easy to spot. The fixture owns head_: make() sets it without releasing the
 * former chain, and TearDown frees it and expects every node back in the pool. A case that frees
 * or replaces the chain must therefore set head_ anew or to null.
 */
#include "blm_buf_data.h"
#include "stack_log.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace
{

// Header room counts against the node size, so a head with 4 bytes of room has 12 left for data.
constexpr uint32_t kNodeData = 16;
constexpr uint32_t kHeader = 4;

using Bytes = std::vector<uint8_t>;

class BufData : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::log_clear();
        ASSERT_EQ(BLM_Pool_Init(&pool_, sizeof(BLM_BUF), kNodeData, 12), 0);
    }
    void TearDown() override
    {
        if (head_ != nullptr)
            BLM_Buf_FreeChainEx(head_);
        EXPECT_EQ(BLM_Pool_Used(&pool_), 0u);
        EXPECT_EQ(BLM_Pool_Destroy(&pool_), 0);
    }

    // A chain whose nodes hold these many bytes (the head after kHeader bytes of room), the
    // content counting up from 0.
    BLM_BUF *make(const std::vector<uint32_t> &lengths)
    {
        // Header and body together fill the nodes exactly: for three lengths 4 + 44 = 48, which is
        // 3 * 16.
        head_ = BLM_Buf_AllocChainEx(&pool_, kHeader, kNodeData * lengths.size() - kHeader, 0);
        nodes_.clear();
        uint8_t value = 0;
        size_t i = 0;
        for (BLM_BUF *b = head_; b != nullptr; b = BLM_Buf_GetNextBuffer(b), ++i) {
            nodes_.push_back(b);
            b->b_datalen = lengths[i];
            for (uint32_t j = 0; j < lengths[i]; ++j)
                b->b_datap[j] = value++;
        }
        return head_;
    }
    static Bytes content(BLM_BUF *b)
    {
        Bytes out(static_cast<size_t>(BLM_Buf_DataLen(b)));
        if (!out.empty())
            BLM_Buf_CopyToMemEx(b, out.data(), static_cast<uint32_t>(out.size()), 0);
        return out;
    }
    static Bytes counting(uint8_t from, uint8_t to)
    {
        Bytes out(to - from);
        std::iota(out.begin(), out.end(), from);
        return out;
    }

    BLM_POOL pool_{};
    BLM_BUF *head_ = nullptr;
    std::vector<BLM_BUF *> nodes_;
};

TEST_F(BufData, SplitTable)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> lengths;
        uint32_t header;
        uint32_t offset;
        bool moves_no_data; // the tail is the next node as it was
        bool front_node;    // an empty node was put in front for the header room
    };
    // The chain holds 5, 6 and 3 bytes, so 5 and 11 are boundaries, and offset 7 leaves 4 bytes of
    // the second node to copy. Room 12 plus those 4 just fills a node; 14 plus 4 is 18, which
    // calls for an empty node in front. At offset 5 the second node lacks 8 bytes of room, so an
    // empty one is added there too.
    const Case cases[] = {
        {"at a boundary", {5, 6, 3}, 0, 5, true, false},
        {"at the second boundary", {5, 6, 3}, 0, 11, true, false},
        {"inside a node", {5, 6, 3}, 0, 7, false, false},
        {"inside, room fits", {5, 6, 3}, 12, 7, false, false},
        {"at a boundary, room wanted", {5, 6, 3}, 8, 5, true, true},
        {"inside, more room than left", {5, 6, 3}, 14, 7, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BLM_BUF *head = make(c.lengths);
        const Bytes all = content(head);
        BLM_BUF *old_next = nodes_[1];
        BLM_BUF *tail = BLM_Buf_Split(head, c.header, c.offset);
        ASSERT_NE(tail, nullptr);
        EXPECT_EQ(content(head), Bytes(all.begin(), all.begin() + c.offset));
        EXPECT_EQ(content(tail), Bytes(all.begin() + c.offset, all.end()));
        BLM_BUF *first_data = c.front_node ? BLM_Buf_GetNextBuffer(tail) : tail;
        if (c.front_node) {
            EXPECT_EQ(tail->b_datalen, 0u);
            EXPECT_EQ(BLM_Buf_HeaderMax(tail), static_cast<int32_t>(kNodeData));
        }
        // At offset 11 the tail is the third node, so old_next is compared at 5 only.
        if (c.moves_no_data && c.offset == 5) {
            EXPECT_EQ(first_data, old_next);
        }
        if (!c.moves_no_data && !c.front_node) {
            EXPECT_GE(BLM_Buf_HeaderMax(tail), static_cast<int32_t>(c.header));
            EXPECT_EQ(BLM_Buf_SpaceLeftInCurrentNode(tail), 0); // the rest at the end
        }
        BLM_Buf_FreeChainEx(tail);
        BLM_Buf_FreeChainEx(head);
        // Both halves are gone; a stale head_ would be freed again in TearDown.
        head_ = nullptr;
    }
}

TEST_F(BufData, SplitRefusals)
{
    BLM_BUF *head = make({5, 6});
    EXPECT_EQ(BLM_Buf_Split(head, 0, 0), nullptr);
    EXPECT_EQ(BLM_Buf_Split(head, 0, 11), nullptr);
    // Without a node for the copy the chain stays as it was.
    std::vector<BLM_PNODE *> held;
    // Two of the 12 nodes are in the chain; this takes the other 10.
    while (pool_.p_free > 0)
        held.push_back(BLM_Pool_AllocEx(&pool_, 0));
    BLM_Pool_SetAllocCb(&pool_, [](uint32_t) { return BLM_POOL_CB_GIVE_UP; });
    // Offset 7 wants a node for the copied rest, and offset 5 with 10 bytes of room wants an empty
    // one in front; neither can be had.
    EXPECT_EQ(BLM_Buf_Split(head, 0, 7), nullptr);
    EXPECT_EQ(BLM_Buf_Split(head, 10, 5), nullptr);
    EXPECT_EQ(content(head), counting(0, 11));
    EXPECT_EQ(BLM_Buf_GetNextBuffer(head), nodes_[1]);
    for (auto *n : held)
        BLM_Pool_Free(n);
}

TEST_F(BufData, ReadTable)
{
    enum Where { InNode, InScratch, Nothing };
    struct Case {
        uint32_t offset;
        uint32_t length;
        Where where;
    };
    // A range inside one node is answered with a pointer into it, a range across nodes is gathered
    // in scratch, and one past the 14 bytes gives null. 3 + 4 spans the first two nodes; 12 + 2
    // ends exactly at the end, while 13 + 2 is one byte too long.
    const Case cases[] = {
        {0, 5, InNode},  {2, 2, InNode},   {5, 6, InNode},   {3, 4, InScratch}, {0, 14, InScratch},
        {12, 2, InNode}, {13, 2, Nothing}, {14, 1, Nothing}, {20, 1, Nothing},
    };
    BLM_BUF *head = make({5, 6, 3});
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        azurn_testing::log_clear();
        uint8_t scratch[32] = {};
        uint8_t *at = BLM_Buf_Read(head, scratch, c.offset, c.length);
        if (c.where == Nothing) {
            EXPECT_EQ(at, nullptr);
            EXPECT_FALSE(azurn_testing::log_lines("BT_BUFFER").empty());
            continue;
        }
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at == scratch, c.where == InScratch);
        EXPECT_EQ(Bytes(at, at + c.length), counting(static_cast<uint8_t>(c.offset),
                                                     static_cast<uint8_t>(c.offset + c.length)));
    }
    EXPECT_EQ(BLM_Buf_ReadChar(head, 7), 7);
    // Past the end the answer is 0, the same as for a zero byte.
    EXPECT_EQ(BLM_Buf_ReadChar(head, 14), 0);
    EXPECT_EQ(*BLM_Buf_GoToOffset(head, 13), 13);
    EXPECT_EQ(BLM_Buf_GoToOffset(head, 14), nullptr);
    uint8_t *direct = nullptr;
    // The second node holds bytes 5 to 10, so 5 remain from offset 6 and the 100 is lowered to
    // that.
    uint16_t len = 100;
    EXPECT_EQ(BLM_Buf_GetDirectDataAccess(head, 6, &direct, &len), 1);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(*direct, 6);
    EXPECT_EQ(BLM_Buf_GetDirectDataAccess(head, 14, &direct, &len), 0);
}

TEST_F(BufData, FrontTrimByTheFirstNodeFreesOnlyIt)
{
    BLM_BUF *head = make({5, 6, 3});
    EXPECT_EQ(BLM_Buf_AdjustChainBufData(&head, 5), 5);
    EXPECT_EQ(head, nodes_[1]);
    // The trim freed the node head_ still points to.
    head_ = head;
    EXPECT_EQ(BLM_Pool_Used(&pool_), 2u);
    EXPECT_EQ(head->b_refcnt, 1);
    EXPECT_EQ(content(head), counting(5, 14));
    // 8 of the remaining 9 bytes: the 6 of one node and 2 of the last, which leaves the value 13.
    EXPECT_EQ(BLM_Buf_AdjustChainBufData(&head_, 8), 8);
    EXPECT_EQ(content(head_), Bytes{13});
    EXPECT_EQ(BLM_Buf_AdjustChainBufData(&head_, 1), 1);
    EXPECT_EQ(head_, nullptr);
}

TEST_F(BufData, EndTrimEdges)
{
    BLM_BUF *head = make({5, 6, 3});
    // Asking for more than the 14 bytes frees the whole chain and returns 0.
    EXPECT_EQ(BLM_Buf_AdjustEndBufData(&head, 15), 0); // more than all
    EXPECT_EQ(head, nullptr);
    head = make({5, 6, 3});
    EXPECT_EQ(BLM_Buf_AdjustEndBufData(&head, 14), 14); // all of a chain: the head stays
    EXPECT_EQ(head, nodes_[0]);
    EXPECT_EQ(BLM_Buf_DataLen(head), 0);
    EXPECT_EQ(BLM_Pool_Used(&pool_), 1u);
    BLM_Buf_FreeChainEx(head);
    head = make({5});
    EXPECT_EQ(BLM_Buf_AdjustEndBufData(&head, 5), 5); // all of one node: released
    EXPECT_EQ(head, nullptr);
    head = make({5, 6, 3});
    // 3 bytes come from the last node, which goes, and 3 from the second, so 5 + 3 = 8 stay.
    EXPECT_EQ(BLM_Buf_AdjustEndBufData(&head, 6), 6);
    EXPECT_EQ(content(head), counting(0, 8));
    EXPECT_EQ(BLM_Buf_GetNextBuffer(nodes_[1]), nullptr);
    head_ = head;
}

// Each function drops the last node from the chain while someone else holds a reference. The
// chain's own reference must go, but the node must not return to the pool, or its next user could
// overwrite the bytes.
TEST_F(BufData, TrimmedNodeHeldElsewhereKeepsItsBytes)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> lengths;
        void (*trim)(BLM_BUF **head);
    };
    const Case cases[] = {
        {"end trim", {16, 6, 3}, [](BLM_BUF **h) { BLM_Buf_AdjustEndBufData(h, 3); }},
        {"shorten", {16, 0, 3}, [](BLM_BUF **h) { BLM_Buf_ShortenChain(*h, 2); }},
        {"decrease", {16, 6, 3}, [](BLM_BUF **h) { BLM_Buf_DecreaseSize(*h, 3); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        make(c.lengths);
        // Value of the first byte in the third node: 22 for lengths 16 and 6, 16 for 16 and 0.
        const auto first = static_cast<uint8_t>(c.lengths[0] + c.lengths[1]);
        BLM_BUF *kept = nodes_[2];
        BLM_Buf_LockEx(kept); // another holder
        c.trim(&head_);
        EXPECT_EQ(BLM_Buf_GetNextBuffer(nodes_[1]), nullptr);
        EXPECT_EQ(kept->b_refcnt, 1);
        // Empties the pool: had the trim released the node, it would come out here.
        std::vector<BLM_BUF *> fresh;
        while (pool_.p_free > 0)
            fresh.push_back(BLM_Buf_AllocEx(&pool_, 0, 0));
        for (auto *f : fresh) {
            EXPECT_NE(f, kept);
            BLM_Buf_FreeEx(f);
        }
        EXPECT_EQ(content(kept), counting(first, static_cast<uint8_t>(first + 3)));
        BLM_Buf_FreeEx(kept);
        BLM_Buf_FreeChainEx(head_);
        head_ = nullptr;
    }
}

TEST_F(BufData, ShortenChainTurnsFreeRoomIntoFooter)
{
    // The head has 4 bytes of room and 10 of data, which leaves 2 of its 16 free. Those become
    // footer, the two empty nodes are cut off, and giving back 3 fails where 2 succeeds.
    make({10, 0, 0});
    EXPECT_EQ(BLM_Buf_ShortenChain(head_, 2), 0);
    EXPECT_EQ(BLM_Buf_GetNextBuffer(head_), nullptr);
    EXPECT_EQ(BLM_Buf_SpaceLeftInCurrentNode(head_), 0);
    EXPECT_EQ(BLM_Buf_GetReservedFooterSpaceSize(head_), 2);
    EXPECT_EQ(BLM_Buf_UnreserveFooterSpace(head_, 3), 0);
    EXPECT_EQ(BLM_Buf_UnreserveFooterSpace(head_, 2), 1);
    EXPECT_EQ(BLM_Buf_ShortenChain(head_, 13), -1);
}

TEST_F(BufData, PrependWithinTheHeaderRoomOnly)
{
    make({3});
    const uint8_t header[5] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
    // Five bytes do not fit the 4 of room: 0 is returned and nothing is written.
    EXPECT_EQ(BLM_Buf_PrependFromMem(head_, header, 5), 0);
    EXPECT_EQ(content(head_), counting(0, 3));
    EXPECT_EQ(BLM_Buf_PrependFromMem(head_, header, 4), 4);
    EXPECT_EQ(content(head_), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0, 1, 2}));
    EXPECT_EQ(BLM_Buf_HeaderMax(head_), 0);
}

TEST_F(BufData, OptimizeCompactsOrRefuses)
{
    make({5, 0});
    EXPECT_EQ(BLM_Buf_Optimize(head_), -1); // the head holds every byte
    EXPECT_TRUE(
        azurn_testing::logged("BT_BUFFER", "OPTIMIZE BUF datamax:16 length:5 (header:4) - Failed"));
    BLM_Buf_FreeChainEx(head_);
    make({10, 6});
    EXPECT_EQ(BLM_Buf_Optimize(head_), -1); // 16 bytes do not fit behind the header room
    BLM_Buf_FreeChainEx(head_);
    // 5 + 6 + 1 = 12 just fills the head behind its 4 bytes of room.
    make({5, 6, 1});
    EXPECT_EQ(BLM_Buf_Optimize(head_), 12);
    EXPECT_EQ(BLM_Buf_GetNextBuffer(head_), nullptr);
    EXPECT_EQ(content(head_), counting(0, 12));
    EXPECT_EQ(BLM_Pool_Used(&pool_), 1u);
    EXPECT_TRUE(
        azurn_testing::logged("BT_BUFFER", "OPTIMIZE BUF datamax:16 length:12 (header:4) - Done"));
}

TEST_F(BufData, CopiesInAndOut)
{
    make({0, 0, 0});
    const Bytes in = counting(100, 130);
    // The last argument skips 2 source bytes, so the values start at 102. The head takes 12 of the
    // 20 bytes, the next node 8.
    EXPECT_EQ(BLM_Buf_CopyFromMemEx(head_, in.data(), 20, 2), 20);
    EXPECT_EQ(content(head_), counting(102, 122));
    EXPECT_EQ(nodes_[0]->b_datalen, 12u);
    // The chain has room for 12 + 16 + 16 = 44 bytes, one less than asked.
    EXPECT_EQ(BLM_Buf_CopyFromMemEx(head_, in.data(), 45, 0), -1);
    EXPECT_EQ(BLM_Buf_ConcatFromMemEx(head_, in.data(), 3, 0), 3);
    EXPECT_EQ(BLM_Buf_DataLen(head_), 23);
    EXPECT_EQ(BLM_Buf_CompareFromMemEx(head_, in.data() + 2, 20, 0), 0);
    EXPECT_NE(BLM_Buf_CompareFromMemEx(head_, in.data(), 20, 0), 0);
    uint8_t out[8];
    // 23 bytes are stored, so 3 are left from 20; starting at the end copies none, and one past it
    // is an error.
    EXPECT_EQ(BLM_Buf_CopyToMemEx(head_, out, 8, 20), 3);
    EXPECT_EQ(BLM_Buf_CopyToMemEx(head_, out, 8, 23), 0);
    EXPECT_EQ(BLM_Buf_CopyToMemEx(head_, out, 8, 24), -1);

    BLM_BUF *copy = BLM_Buf_AllocChainEx(&pool_, 0, 32, 0);
    EXPECT_EQ(BLM_Buf_nCopy(copy, head_, 18), 18);
    EXPECT_EQ(content(copy), counting(102, 120));
    BLM_BUF *small = BLM_Buf_AllocEx(&pool_, 0, 0);
    EXPECT_EQ(BLM_Buf_Copy(small, head_), -1);
    // Skips 4 bytes and takes 6, hence 106 to 111. The refused copy before has left small empty.
    EXPECT_EQ(BLM_Buf_Concat(small, head_, 4, 6), 6);
    EXPECT_EQ(content(small), counting(106, 112));
    BLM_Buf_FreeChainEx(copy);
    BLM_Buf_FreeEx(small);

    BLM_BUF *empty = BLM_Buf_AllocEx(&pool_, 0, 0);
    // Unlike offset 23 above, offset 0 of a buffer without data is an error.
    EXPECT_EQ(BLM_Buf_CopyToMemEx(empty, out, 1, 0), -1);
    BLM_Buf_FreeEx(empty);
}

TEST_F(BufData, FooterAndSizes)
{
    make({5, 6});
    // The last node has 16 - 6 = 10 bytes free, so 11 is refused without touching b_datamax.
    EXPECT_EQ(BLM_Buf_ReserveFooterSpace(head_, 11), 0);
    EXPECT_EQ(nodes_[1]->b_datamax, kNodeData);
    EXPECT_EQ(BLM_Buf_ReserveFooterSpace(head_, 10), 1);
    EXPECT_EQ(BLM_Buf_SpaceLeftInLastNode(head_), 0);
    EXPECT_EQ(BLM_Buf_ReserveFooterSpace(head_, -1), 0);
    BLM_Buf_IncreaseSize(head_, 0);
    BLM_Buf_DecreaseSize(head_, 7); // the last node goes, one byte off the head
    EXPECT_EQ(BLM_Buf_GetNextBuffer(head_), nullptr);
    EXPECT_EQ(content(head_), counting(0, 4));
    BLM_Buf_DecreaseSizeInCurrentNode(head_, 9);
    EXPECT_EQ(head_->b_datalen, 4u);
    BLM_Buf_IncreaseSizeInCurrentNode(head_, 2);
    EXPECT_EQ(head_->b_datalen, 6u);
}

TEST(BufVectors, ReadTrimAndSplitOverOutsideData)
{
    BLM_POOL pool{};
    ASSERT_EQ(BLM_Pool_Init(&pool, sizeof(BLM_BUF), 128, 4), 0);
    static uint8_t outside_a[3] = {2, 3, 4};
    static uint8_t outside_b[4] = {5, 6, 7, 8};
    // Two outside pieces after two own bytes; the vector array opens the data area.
    BLM_BUF *b = BLM_Buf_AllocEx(&pool, 2 * sizeof(BLM_BUF_VEC) + 8, 0);
    b->b_vec = reinterpret_cast<BLM_BUF_VEC *>(blm_buf_data_start(b));
    b->b_vec[0] = {outside_a, 3};
    b->b_vec[1] = {outside_b, 4};
    b->b_veccount = 2;
    b->b_flags |= BLM_BUF_FLAG_VECTORS;
    b->b_datap[0] = 0;
    b->b_datap[1] = 1;
    b->b_datalen = 2;
    EXPECT_EQ(BLM_Buf_DataLen(b), 9);
    // The vector array sits in the room asked for, so only the extra 8 bytes count as header.
    EXPECT_EQ(BLM_Buf_CurrentHeaderMax(b), 8);
    uint8_t scratch[16];
    // Bytes 2 to 4 of the content lie in outside_a, so 3 and 4 are read in place, while 4 and 5
    // straddle both pieces and are gathered.
    EXPECT_EQ(BLM_Buf_Read(b, scratch, 3, 2), outside_a + 1);
    EXPECT_EQ(BLM_Buf_Read(b, scratch, 4, 2), scratch);
    EXPECT_EQ(Bytes(scratch, scratch + 2), (Bytes{4, 5}));
    EXPECT_EQ(BLM_Buf_AdjustChainBufData(&b, 1), -1);
    EXPECT_EQ(BLM_Buf_Append(b, b), -1);

    BLM_BUF *tail = BLM_Buf_Split(b, 0, 4); // inside the first vector
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(BLM_Buf_DataLen(b), 4);
    // Two own bytes and two from outside_a stay, so one vector remains; the tail has the last byte
    // of outside_a and the 4 of outside_b.
    EXPECT_EQ(b->b_veccount, 1u);
    EXPECT_EQ(BLM_Buf_DataLen(tail), 5);
    uint8_t out[5];
    EXPECT_EQ(BLM_Buf_CopyToMemEx(tail, out, 5, 0), 5);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{4, 5, 6, 7, 8}));
    BLM_Buf_DecreaseSize(tail, 5);
    EXPECT_EQ(tail->b_flags & BLM_BUF_FLAG_VECTORS, 0);
    BLM_Buf_FreeEx(tail);
    BLM_Buf_FreeEx(b);
    EXPECT_EQ(BLM_Pool_Destroy(&pool), 0);
}

TEST_F(BufData, DebugDumps)
{
    make({5, 20 - 4 - 12});
    BLM_Buf_Debug_ShowComposition(head_);
    EXPECT_TRUE(azurn_testing::logged(
        "BT_BUFFER", "BUFFER: 00: type:  16 (header:   4 len:   5 max:  16 footer:   0)"));
    azurn_testing::log_clear();
    BLM_Buf_Debug_DumpBuffer(head_, 3);
    const auto lines = azurn_testing::log_lines("BT_BUFFER");
    // A title, one line for the head, one summing up the 4 bytes behind it, and the totals. The 12
    // is the free space of the last node, without the 7 left in the head.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], " [BUFFER DUMP]");
    EXPECT_EQ(lines[1], " Buffer Chain node 0 [size:16 pos:4  len:5]");
    EXPECT_EQ(lines[2], " [4 bytes in the following items]");
    EXPECT_EQ(lines[3], " [total items 2   spaceleftinchain:12]");
}

} // namespace
