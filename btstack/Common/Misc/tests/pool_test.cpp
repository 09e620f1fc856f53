/*
 * Exercises a pool of fixed-size nodes: the order they are handed out, growth from the caller's
 * memory, what happens when the pool runs dry, and the reports on missing or damaged nodes. The
 * fixture lists the nodes that are out, so that TearDown can return them and then require the pool
 * to be destroyed without refusal. A test that allocates or frees without take() and give() must
 * keep that list right itself. The log is cleared before each test, because several tests count
 * its lines.
 */
#include "blm_pool.h"
#include "stack_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

// A pooled object the way the stack's own records begin.
struct Item {
    BLM_PNODE node;
    uint32_t value;
};

class Pool : public ::testing::Test
{
  protected:
    void SetUp() override { azurn_testing::log_clear(); }
    void TearDown() override
    {
        // A test that uses only local pools, or whose init failed, has nothing to destroy here.
        if (!made_)
            return;
        // The nodes go back first, since destroying is refused while one is out.
        for (auto *n : out_)
            BLM_Pool_Free(n);
        EXPECT_EQ(BLM_Pool_Destroy(&pool_), 0);
    }
    void make(uint32_t data, uint32_t count)
    {
        ASSERT_EQ(BLM_Pool_Init(&pool_, sizeof(BLM_PNODE), data, count), 0);
        made_ = true;
    }
    // For allocations expected to succeed: whatever comes back is listed and later freed. The list
    // has no lock, so threads must not use it at the same time.
    BLM_PNODE *take()
    {
        BLM_PNODE *n = BLM_Pool_AllocEx(&pool_, 0);
        out_.push_back(n);
        return n;
    }
    void give(BLM_PNODE *n)
    {
        std::erase(out_, n);
        BLM_Pool_Free(n);
    }

    BLM_POOL pool_{};
    bool made_ = false;
    std::vector<BLM_PNODE *> out_;
};

TEST_F(Pool, NodesComeInCarvingOrderAndFreedOnesAfterTheRest)
{
    make(16, 4);
    BLM_PNODE *a = take();
    BLM_PNODE *b = take();
    EXPECT_LT(a, b);
    EXPECT_EQ(a->prev, nullptr);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(a->pn_pool, &pool_);
    // Freed nodes queue up behind those never taken, first freed first out. With b freed before a,
    // the next four are the two untouched nodes, then b, then a.
    give(b);
    give(a);
    BLM_PNODE *c = take();
    BLM_PNODE *d = take();
    BLM_PNODE *e = take();
    BLM_PNODE *f = take();
    EXPECT_GT(d, c); // the two never taken, in order
    EXPECT_EQ(e, b); // then the first freed
    EXPECT_EQ(f, a);
    EXPECT_EQ(BLM_Pool_Used(&pool_), 4u);
    EXPECT_EQ(pool_.p_peak, 4u);
}

TEST_F(Pool, StrideRoundsTheDataUpToAWord)
{
    ASSERT_EQ(BLM_Pool_Init(&pool_, 20, 3, 1), 0);
    made_ = true;
    // Three bytes of data are rounded up to the next multiple of 4. The guard word of 4 bytes
    // comes after them and is not counted in this size.
    EXPECT_EQ(BLM_Pool_DataMax(&pool_), 4u);
    BLM_PNODE *n = take();
    EXPECT_EQ(BLM_Pool_GetPaddingSize(n), 4u);
    EXPECT_EQ(BLM_Pool_GetPaddingValue(n), BLM_POOL_CORRUPTCHECKPADDING_VALUE);
}

TEST_F(Pool, CountsThatCannotBeMadeAreRefused)
{
    struct Case {
        uint32_t data;
        uint32_t count;
    };
    // 16 MiB and one node more; a count whose block size wraps in 32 bits.
    const Case cases[] = {{4, 0x1000000 / 16 + 1}, {4, 0x40000001u}, {0xFFFFFF00u, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        BLM_POOL pool{};
        EXPECT_EQ(BLM_Pool_Init(&pool, sizeof(BLM_PNODE), c.data, c.count), -1);
        EXPECT_EQ(pool.p_pool, nullptr);
    }
}

TEST_F(Pool, EmptyPoolGrowsFromCallerMemoryWithoutGuards)
{
    make(20, 0);
    EXPECT_EQ(BLM_Pool_Used(&pool_), 0u);
    // Static, because TearDown frees the node and destroys the pool after the test body has
    // returned.
    alignas(8) static uint8_t memory[512];
    // An unaligned start is rounded up for the zone header; a partial node is not carved.
    const uint32_t stride = sizeof(BLM_PNODE) + BLM_Pool_DataMax(&pool_);
    // Exactly the bytes lost to rounding up from memory + 1, the zone header, three nodes, and a
    // rest one byte short of a fourth. The stride has no guard word because nodes in the caller's
    // memory carry none.
    const uint32_t size = sizeof(void *) - 1 + sizeof(BLM_PZONE) + 3 * stride + stride - 1;
    ASSERT_EQ(BLM_Pool_Grow(&pool_, memory + 1, size, EMPTY_BLM_ZONE_FREE_CB), 0);
    EXPECT_EQ(pool_.p_total, 3u);
    EXPECT_EQ(pool_.p_free, 3u);
    BLM_PNODE *n = take();
    EXPECT_GT(reinterpret_cast<uint8_t *>(n), memory);
    EXPECT_EQ(BLM_Pool_GetPaddingSize(n), 0u);
}

uint32_t answer;
// Atomic because the freeing thread in the retry test polls it while the allocating thread counts.
std::atomic<int> asked{0};
uint32_t ask(uint32_t arg)
{
    EXPECT_EQ(arg, 77u);
    ++asked;
    return answer;
}

TEST_F(Pool, CallbackGivingUpReturnsNullAndCountsTheEmptyPool)
{
    make(8, 1);
    take();
    answer = BLM_POOL_CB_GIVE_UP;
    asked = 0;
    BLM_Pool_SetAllocCb(&pool_, ask);
    EXPECT_EQ(BLM_Pool_AllocEx(&pool_, 77), nullptr);
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(pool_.p_empty, 1u);
    // Setting a callback returns the one it replaces.
    EXPECT_EQ(BLM_Pool_SetAllocCb(&pool_, nullptr), &ask);
}

TEST_F(Pool, CallbackRetryingGetsTheNodeAnotherThreadFrees)
{
    make(8, 1);
    BLM_PNODE *held = take();
    answer = BLM_POOL_CB_RETRY;
    asked = 0;
    BLM_Pool_SetAllocCb(&pool_, ask);
    std::thread freer([&] {
        // Holds the node back until three attempts have failed, which is why p_empty must reach at
        // least 3. More attempts may fit in before the free.
        while (asked.load() < 3)
            std::this_thread::yield();
        give(held);
    });
    BLM_PNODE *n = BLM_Pool_AllocEx(&pool_, 77);
    // The join comes before out_ is touched again, because give() changes it on the other thread.
    freer.join();
    EXPECT_EQ(n, held);
    out_.push_back(n);
    EXPECT_GE(pool_.p_empty, 3u);
}

TEST_F(Pool, BlockedAllocationIsWokenByAFree)
{
    make(8, 1);
    BLM_PNODE *held = take();
    std::atomic<BLM_PNODE *> got{nullptr};
    // With no callback set, an allocation from an empty pool blocks instead of returning null.
    std::thread taker([&] { got = BLM_Pool_AllocEx(&pool_, 0); });
    // The taker may or may not be waiting yet: either way it gets the freed node.
    give(held);
    taker.join();
    EXPECT_EQ(got.load(), held);
    out_.push_back(got.load());
}

TEST_F(Pool, DestroyIsRefusedWhileANodeIsOut)
{
    make(8, 2);
    BLM_PNODE *n = take();
    // The refusal must leave the pool intact: the next allocation works, and TearDown destroys it
    // once both nodes are back.
    EXPECT_EQ(BLM_Pool_Destroy(&pool_), -1);
    BLM_PNODE *m = take(); // still usable
    EXPECT_NE(m, nullptr);
    give(n);
    give(m);
}

// At file scope because the callback gets only the node and no context pointer.
std::vector<BLM_PNODE *> missing;
void note_missing(BLM_PNODE *n)
{
    missing.push_back(n);
}

TEST_F(Pool, WhoIsMissingReportsExactlyTheNodesOutInAddressOrder)
{
    make(24, 5);
    std::vector<BLM_PNODE *> all;
    for (int i = 0; i < 5; ++i)
        all.push_back(take());
    give(all[0]);
    give(all[2]);
    give(all[4]);
    missing.clear();
    BLM_Pool_WhoIsMissing(&pool_, note_missing);
    EXPECT_EQ(missing, (std::vector<BLM_PNODE *>{all[1], all[3]}));
    const auto lines = azurn_testing::log_lines("BT_BUF");
    ASSERT_EQ(lines.size(), 2u);
    char expected[64];
    // Formatted with %p as well, so the expected line has whatever form the platform gives a
    // pointer.
    std::snprintf(expected, sizeof expected, "Missing Buffer 0x%p", static_cast<void *>(all[1]));
    EXPECT_EQ(lines[0], expected);
}

TEST_F(Pool, DamagedGuardWordIsReported)
{
    make(8, 2);
    BLM_PNODE *n = take();
    // The guard word starts right after the node header and the rounded data.
    auto *guard = reinterpret_cast<uint8_t *>(n) + sizeof(BLM_PNODE) + BLM_Pool_DataMax(&pool_);
    guard[0] ^= 0xFF;
    // The guards are checked even when no callback is given.
    BLM_Pool_WhoIsMissing(&pool_, nullptr);
    const auto lines = azurn_testing::log_lines("BT_LOG");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Condition (BLM_POOL_CORRUPTCHECKPADDING_VALUE == "
                            "BLM_Pool_GetPaddingValue((BLM_PNODE*)cursor)) is FALSE"),
              std::string::npos)
        << lines[0];
    // A second flip restores the byte, so the node is intact when TearDown frees it.
    guard[0] ^= 0xFF;
}

TEST_F(Pool, FreeingALinkedNodeIsLoggedAndStillAccepted)
{
    make(8, 2);
    BLM_PNODE *a = take();
    BLM_PNODE *b = take();
    BLM_NODE_INIT(a); // the unlinked form: silent
    give(a);
    b->next = a;
    // Taken off the list by hand, because b is freed directly and TearDown must not free it again.
    std::erase(out_, b);
    BLM_Pool_Free(b);
    const auto lines = azurn_testing::log_lines("BT_BUFFER");
    ASSERT_EQ(lines.size(), 1u);
    // A match at position 0 tests the start of the line only; the rest of it varies.
    EXPECT_EQ(lines[0].rfind("CRITICAL: Queue corrupt or missing BLM_NODE_INIT! BLM_NODE ", 0), 0u);
    EXPECT_EQ(BLM_Pool_Used(&pool_), 0u);
}

} // namespace
