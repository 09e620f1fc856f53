/*
 * Exercises the global pools through their public entries: which pool serves a request, what the
 * counters and the log say, and how splitting and compacting treat the nodes. Buffers are filled
 * with ascending bytes, so a wrong offset shows up in the content. Buffers given to kept() or
 * taken by drain() are freed in TearDown before the pools; a case frees the others itself. A node
 * must not be listed there apart from the chain that still contains it, or it would be freed
 * twice.
 */
#include "blm_buf_data.h"
#include "btk_buf.h"
#include "stack_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

// Makes an empty pool answer null at once, so that a test of exhaustion ends instead of waiting.
uint32_t give_up(uint32_t)
{
    return BLM_POOL_CB_GIVE_UP;
}

// Each case makes the pools afresh and frees them as it ends: a pool still lent out is kept, so
// the buffers a case takes are given back first.
class BtkBuf : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::log_clear();
        BtK_Buf_Init(give_up);
    }
    void TearDown() override
    {
        for (BLM_BUF *b : taken_)
            BtK_Buf_FreeEx(b);
        BtK_Buf_FreePools();
    }
    // Values run on from first, so filled(20, 10) equals bytes 10 to 29 of filled(30).
    BLM_BUF *filled(uint32_t length, uint8_t first = 0)
    {
        BLM_BUF *b = BtK_Buf_AllocEx(length, 0);
        std::vector<uint8_t> bytes(length);
        for (uint32_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(first + i);
        BLM_Buf_CopyFromMemEx(b, bytes.data(), length, 0);
        return b;
    }
    std::vector<uint8_t> bytes(BLM_BUF *b)
    {
        std::vector<uint8_t> out(static_cast<size_t>(BLM_Buf_DataLen(b)));
        if (!out.empty())
            BLM_Buf_CopyToMemEx(b, out.data(), static_cast<uint32_t>(out.size()), 0);
        return out;
    }
    // Goes to the pool directly, which leaves BtKBufStats untouched.
    void drain(BLM_POOL *pool)
    {
        while (pool->p_free > 0)
            taken_.push_back(BLM_Buf_AllocEx(pool, 0, 0));
    }
    // A chain the case leaves to be freed as it ends.
    BLM_BUF *kept(BLM_BUF *b)
    {
        taken_.push_back(b);
        return b;
    }
    std::vector<BLM_BUF *> taken_;
};

TEST_F(BtkBuf, RequestsGoToTheFirstPoolWhoseNodesExceedTheTotal)
{
    // 30 + 10 is 40 and no longer fits the 40-byte nodes; 1000 + 119 is 1119, the largest total
    // below 1120.
    struct Case {
        uint32_t length, header;
        BLM_POOL *pool;
    } cases[] = {
        {39, 0, &BtKPoolBufTiny},    {30, 10, &BtKPoolBufSmall},    {127, 0, &BtKPoolBufSmall},
        {128, 0, &BtKPoolBufMedium}, {1000, 119, &BtKPoolBufLarge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length + c.header);
        BLM_BUF *b = BtK_Buf_AllocEx(c.length, c.header);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->b_node.pn_pool, c.pool);
        EXPECT_EQ(BLM_Buf_HeaderMax(b), static_cast<int32_t>(c.header));
        EXPECT_EQ(BtK_Buf_FreeEx(b), 0);
    }
    EXPECT_EQ(BtKBufStats.chains, 0u);
    BLM_BUF *chain = BtK_Buf_AllocEx(1500, 0);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->b_node.pn_pool, &BtKPoolBufLarge);
    EXPECT_TRUE(blm_buf_chained(chain));
    EXPECT_GE(BLM_Buf_DataMax(chain), 1500);
    EXPECT_EQ(BtKBufStats.chains, 1u);
    BtK_Buf_FreeEx(chain);
    EXPECT_EQ(BtK_Buf_AllocEx(0, 1120), nullptr);
    EXPECT_EQ(BtK_Buf_FreeEx(nullptr), 0);
}

TEST_F(BtkBuf, AnEmptyPoolHandsTheRequestToTheNextAndIsCounted)
{
    drain(&BtKPoolBufTiny);
    BLM_BUF *b = kept(BtK_Buf_AllocEx(20, 0));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->b_node.pn_pool, &BtKPoolBufSmall);
    // Tiny alone was found empty; Small had a free node, so nothing counts as a wait.
    EXPECT_EQ(BtKBufStats.depleted, 1u);
    EXPECT_EQ(BtKBufStats.waits, 0u);
}

TEST_F(BtkBuf, StatisticsArePrintedAtMostOncePerPeriod)
{
    drain(&BtKPoolBufTiny);
    kept(BtK_Buf_AllocEx(20, 0));
    // Still inside the period that SetUp started, so nothing is printed.
    BtK_Buf_ShowStats();
    EXPECT_TRUE(azurn_testing::log_lines("BT_BUF").empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(BTK_STATS_PERIOD_MS + 100));
    BtK_Buf_ShowStats();
    // The call above has taken the period and cleared the counters, so this one adds no lines.
    BtK_Buf_ShowStats();
    const auto lines = azurn_testing::log_lines("BT_BUF");
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Warning: 1 allocations for depleted Pools occurred (Sub optimal memory "
                         "usage or memory leak)"),
              1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Pool 0: S=40*62, M=62, F=0, FREE=0"), 1);
    EXPECT_EQ(BtKBufStats.depleted, 0u);
}

TEST_F(BtkBuf, LazySplitInsideASingleNodeCopiesTheRest)
{
    BLM_BUF *b = kept(filled(30));
    // Both halves need their own kept(), since the cut leaves two separate chains.
    BLM_BUF *tail = kept(BtK_Buf_LazySplit(b, 10));
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(BLM_Buf_DataLen(b), 10);
    EXPECT_EQ(bytes(tail), bytes(kept(filled(20, 10))));
    EXPECT_EQ(BtK_Buf_LazySplit(b, 0), nullptr);
    // 10 is now the whole length of b, so nothing is left to cut off.
    EXPECT_EQ(BtK_Buf_LazySplit(b, 10), nullptr);
}

TEST_F(BtkBuf, LazySplitInsideTheSecondNodeCutsBeforeIt)
{
    BLM_BUF *b = kept(filled(30, 0));
    // Not given to kept() here: once appended, these nodes belong to the chain in front of them.
    BLM_BUF *second = filled(30, 30);
    BLM_BUF *third = filled(30, 60);
    BLM_Buf_Append(b, second);
    BLM_Buf_Append(b, third);
    // 45 lies in the second node, so the tail starts at byte 30 and carries 60 bytes.
    EXPECT_EQ(kept(BtK_Buf_LazySplit(b, 45)), second);
    EXPECT_FALSE(blm_buf_chained(b));
    EXPECT_EQ(BLM_Buf_DataLen(b), 30);
    EXPECT_EQ(BLM_Buf_DataLen(second), 60);
}

TEST_F(BtkBuf, SplitCopiesTheRestOfTheNodeAndKeepsTheFollowingNodes)
{
    BLM_BUF *b = kept(filled(30, 0));
    BLM_Buf_Append(b, filled(30, 30));
    // 10 bytes are copied behind 4 bytes of room, and the second node follows with its 30.
    BLM_BUF *tail = kept(BtK_Buf_Split(b, 4, 20));
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(BLM_Buf_DataLen(b), 20);
    EXPECT_EQ(BLM_Buf_HeaderMax(tail), 4);
    EXPECT_EQ(bytes(tail), bytes(kept(filled(40, 20))));
}

TEST_F(BtkBuf, SplitWithoutMemoryLeavesTheChainUnchanged)
{
    BLM_BUF *b = filled(30, 0);
    BLM_BUF *second = filled(30, 30);
    BLM_Buf_Append(b, second);
    const auto before = bytes(b);
    for (BLM_POOL *pool : {&BtKPoolBufTiny, &BtKPoolBufSmall, &BtKPoolBufMedium, &BtKPoolBufLarge})
        drain(pool);
    // The remaining 20 bytes need a node, and with all four pools drained the callback gives up.
    EXPECT_EQ(BtK_Buf_Split(b, 0, 10), nullptr);
    EXPECT_EQ(BLM_Buf_DataLen(b), 60);
    EXPECT_EQ(b->b_next, second);
    EXPECT_EQ(bytes(b), before);
    EXPECT_TRUE(azurn_testing::logged(
        "BT_BUF", "BtK_Buf_Split: Allocation Error  (header:0 + body:10) (buffertosplit:0x" + [&] {
            char p[32];
            snprintf(p, sizeof p, "%p", static_cast<void *>(b));
            return std::string(p);
        }() + ")"));
    BtK_Buf_FreeEx(b);
}

TEST_F(BtkBuf, OptimizeLeavesTheOldNodesToTheirOtherHolders)
{
    BLM_BUF *b = filled(30, 0);
    BLM_Buf_Append(b, filled(30, 30));
    BLM_BUF *held = b;
    BLM_Buf_LockEx(held); // another layer keeps the chain
    const auto before = bytes(b);
    // 60 bytes do not fit a Tiny node, so the data moves to a Small one, and one of the two
    // references on the old chain is dropped.
    EXPECT_EQ(BtK_Buf_Optimize(&b), 60);
    ASSERT_NE(b, held);
    EXPECT_FALSE(blm_buf_chained(b));
    EXPECT_EQ(bytes(b), before);
    EXPECT_EQ(held->b_refcnt, 1u);
    EXPECT_EQ(bytes(held), before);
    BtK_Buf_FreeEx(held);
    BtK_Buf_FreeEx(b);
    // Both old nodes came from Tiny and went back with the second release.
    EXPECT_EQ(BLM_Pool_Used(&BtKPoolBufTiny), 0u);
}

} // namespace
