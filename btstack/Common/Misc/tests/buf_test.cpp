/*
 * Checks reference-counted buffers and their chains, taken from a pool of eight 128-byte nodes
 * that the fixture builds afresh for a test, and then the linked queue that uses the same node
 * type. The tests read counts, links and sizes straight from the nodes and compare pool usage
 * after a release. The fixture empties the captured log first, so a test can demand an exact error
 * line or none at all. A chain release works node by node, so a node's life depends on its own
 * count and not on the head's.
 */
#include "blm_buf.h"
#include "blm_queue.h"
#include "stack_log.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{

// Builds the expected log text with the C library's own %p formatting, so a line can be matched
// whatever the address is. The format must take exactly one pointer, and a result longer than 159
// characters is cut.
std::string format_ptr(const char *format, const void *p)
{
    char text[160];
    std::snprintf(text, sizeof text, format, p);
    return text;
}

class Buf : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::log_clear();
        // The sizes and counts expected below follow from these numbers. If this assertion fails,
        // gtest skips the test body but still runs TearDown.
        ASSERT_EQ(BLM_Pool_Init(&pool_, sizeof(BLM_BUF), 128, 8), 0);
    }
    void TearDown() override { EXPECT_EQ(BLM_Pool_Destroy(&pool_), 0); }

    // A chain of n nodes as AllocChainEx makes it.
    std::vector<BLM_BUF *> chain(int n)
    {
        // With no header room, 128 * n bytes fill n nodes exactly: chain(3) asks for 384 bytes and
        // gets three nodes.
        BLM_BUF *head = BLM_Buf_AllocChainEx(&pool_, 0, 128 * n, 0);
        std::vector<BLM_BUF *> nodes;
        for (BLM_BUF *b = head; b != nullptr; b = BLM_Buf_GetNextBuffer(b))
            nodes.push_back(b);
        return nodes;
    }

    BLM_POOL pool_{};
};

TEST_F(Buf, AllocatedNodeIsEmptyWithItsHeaderRoom)
{
    BLM_BUF *b = BLM_Buf_AllocEx(&pool_, 10, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->b_refcnt, 1);
    EXPECT_EQ(b->b_flags, 0);
    EXPECT_EQ(b->b_expiry, 0);
    EXPECT_EQ(BLM_Buf_HeaderMax(b), 10);
    EXPECT_EQ(BLM_Buf_DataLen(b), 0);
    // Header room comes out of the node's 128 bytes: 128 - 10 = 118.
    EXPECT_EQ(BLM_Buf_DataMax(b), 118);
    EXPECT_EQ(BLM_Buf_DataMaxNoChain(b), 118);
    EXPECT_EQ(BLM_Buf_SpaceLeftInCurrentNode(b), 118);
    EXPECT_NE(BLM_Buf_GetTimeStamp(b), 0);
    EXPECT_GE(BLM_Buf_GetTimeSinceAlloc(b), 0);
    EXPECT_EQ(BLM_Buf_AllocEx(&pool_, 129, 0), nullptr);
    EXPECT_EQ(BLM_Buf_FreeEx(b), 0);
    EXPECT_EQ(BLM_Pool_Used(&pool_), 0u);
}

TEST_F(Buf, ChainOfTenAndThreeHundredOnSmallNodes)
{
    // The head offers 118 bytes after its header room and the second node 128, together 246, so
    // 300 bytes need a third node. The capacity below is that of whole nodes, 374, not the 300
    // requested.
    BLM_BUF *head = BLM_Buf_AllocChainEx(&pool_, 10, 300, 0);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(BLM_Pool_Used(&pool_), 3u);
    EXPECT_EQ(BLM_Buf_HeaderMax(head), 10);
    EXPECT_EQ(head->b_alloctime, 0);
    BLM_BUF *second = BLM_Buf_GetNextBuffer(head);
    ASSERT_NE(second, nullptr);
    BLM_BUF *third = BLM_Buf_GetNextBuffer(second);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(BLM_Buf_GetNextBuffer(third), nullptr);
    EXPECT_EQ(third->b_flags, 0);
    EXPECT_EQ(BLM_Buf_HeaderMax(second), 0);
    EXPECT_EQ(BLM_Buf_DataMax(head), 118 + 128 + 128);
    EXPECT_EQ(BLM_Buf_DataMaxNoChain(head), -1);
    EXPECT_EQ(BLM_Buf_FreeEx(head), -1); // chained: nothing done
    EXPECT_EQ(head->b_refcnt, 1);
    EXPECT_EQ(BLM_Buf_FreeChainEx(head), 0);
    EXPECT_EQ(BLM_Pool_Used(&pool_), 0u);
}

TEST_F(Buf, ChainThatCannotBeCompletedLeavesNoNode)
{
    EXPECT_EQ(BLM_Buf_AllocChainEx(&pool_, 0, 0, 0), nullptr);
    std::vector<BLM_PNODE *> held;
    // Six of the eight nodes are held, so a three-node chain gets two and fails on the third. The
    // callback gives up instead of waiting, and a usage of 6 afterwards proves that the two nodes
    // already taken went back.
    for (int i = 0; i < 6; ++i)
        held.push_back(BLM_Pool_AllocEx(&pool_, 0));
    uint32_t (*give_up)(uint32_t) = [](uint32_t) { return BLM_POOL_CB_GIVE_UP; };
    BLM_Pool_SetAllocCb(&pool_, give_up);
    EXPECT_EQ(BLM_Buf_AllocChainEx(&pool_, 0, 3 * 128, 0), nullptr);
    EXPECT_EQ(BLM_Pool_Used(&pool_), 6u);
    for (auto *n : held)
        BLM_Pool_Free(n);
}

TEST_F(Buf, FreeingAChainWhoseTailIsLockedFreesOnlyTheHead)
{
    auto nodes = chain(3);
    // Locking raises the count of this node and of those after it. The release from the head then
    // takes the counts from 1, 2, 2 to 0, 1, 1, so the tail stays linked and no error is logged.
    EXPECT_EQ(BLM_Buf_LockEx(nodes[1]), 2);
    EXPECT_EQ(BLM_Buf_FreeChainEx(nodes[0]), 0);
    EXPECT_EQ(nodes[0]->b_refcnt, 0);
    EXPECT_EQ(nodes[1]->b_refcnt, 1);
    EXPECT_EQ(nodes[2]->b_refcnt, 1);
    EXPECT_EQ(BLM_Buf_GetNextBuffer(nodes[1]), nodes[2]);
    EXPECT_TRUE(azurn_testing::log_lines("BT_BUFFER").empty());
    EXPECT_EQ(BLM_Buf_FreeChainEx(nodes[1]), 0);
    EXPECT_EQ(BLM_Pool_Used(&pool_), 0u);
}

// Layers on different threads take and drop references to one chain (the receive path drops
// its own while the layer it handed the chain to takes one): no count is lost, so the chain
// lives exactly as long as its last holder. The two threads leave the platform's processor 0
// for every processor, so that they do run at the same time.
TEST_F(Buf, HoldersOnTwoThreadsKeepTheCountExact)
{
    auto nodes = chain(2);
    std::atomic<int> ready{0};
    const auto hold_and_drop = [&] {
        cpu_set_t every;
        CPU_ZERO(&every);
        for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_ONLN) && cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &every);
        pthread_setaffinity_np(pthread_self(), sizeof every, &every);
        ready.fetch_add(1);
        // Neither thread starts its loop until both have arrived, so that the loops overlap.
        while (ready.load() < 2)
            std::this_thread::yield();
        for (int i = 0; i < 100000; ++i) {
            BLM_Buf_LockEx(nodes[0]);
            BLM_Buf_FreeChainEx(nodes[0]);
        }
    };
    std::thread first(hold_and_drop);
    std::thread second(hold_and_drop);
    first.join();
    second.join();
    // The test still owns its first reference, so the count never reaches zero inside the loops. A
    // lost increment or decrement would leave a count other than 1, or an error line in the log.
    EXPECT_EQ(nodes[0]->b_refcnt, 1);
    EXPECT_EQ(nodes[1]->b_refcnt, 1);
    EXPECT_EQ(BLM_Pool_Used(&pool_), 2u);
    EXPECT_TRUE(azurn_testing::log_lines("BT_BUFFER").empty());
    EXPECT_EQ(BLM_Buf_FreeChainEx(nodes[0]), 0);
}

TEST_F(Buf, FreeingAChainWhoseMiddleAloneIsHeldCutsItsLink)
{
    auto nodes = chain(3);
    // Raising the field directly holds this node but not its successor, unlike BLM_Buf_LockEx. The
    // release turns the counts 1, 2, 1 into 0, 1, 0: the last node is freed under a live
    // predecessor, whose link must be cut so that it doesn't point at a free node.
    ++nodes[1]->b_refcnt;
    EXPECT_EQ(BLM_Buf_FreeChainEx(nodes[0]), 0);
    EXPECT_EQ(nodes[1]->b_refcnt, 1);
    EXPECT_EQ(BLM_Buf_GetNextBuffer(nodes[1]), nullptr);
    EXPECT_EQ(nodes[2]->b_refcnt, 0);
    EXPECT_TRUE(azurn_testing::logged(
        "BT_BUFFER",
        format_ptr("BUFFER ERROR: Freed buffer (BLM_BUF*)%p but previous was still using it",
                   nodes[2])));
    EXPECT_EQ(BLM_Pool_Used(&pool_), 1u);
    EXPECT_EQ(BLM_Buf_FreeEx(nodes[1]), 0);
}

TEST_F(Buf, DoubleFreeIsLoggedAndNotPerformed)
{
    BLM_BUF *b = BLM_Buf_AllocEx(&pool_, 0, 0);
    EXPECT_EQ(BLM_Buf_FreeChainEx(b), 0);
    EXPECT_EQ(BLM_Buf_FreeChainEx(b), -1);
    EXPECT_TRUE(azurn_testing::logged(
        "BT_BUFFER",
        format_ptr("BUFFER ERROR: Trying to free a buffer that was already freed (BLM_BUF*)%p",
                   b)));
    EXPECT_EQ(BLM_Buf_FreeEx(b), -1);
    // A freed node can't be revived: locking it reports a count of 0, and the pool still has its
    // eight free nodes, not nine.
    EXPECT_EQ(BLM_Buf_LockEx(b), 0);
    EXPECT_EQ(pool_.p_free, 8u);
}

TEST_F(Buf, AppendedNodesTakeTheCountOfTheLastNode)
{
    auto dest = chain(2);
    dest[1]->b_refcnt = 3;
    auto src = chain(2);
    EXPECT_EQ(BLM_Buf_Append(dest[0], src[0]), 0);
    EXPECT_EQ(BLM_Buf_GetNextBuffer(dest[1]), src[0]);
    EXPECT_EQ(src[0]->b_refcnt, 3);
    EXPECT_EQ(src[1]->b_refcnt, 3);
    EXPECT_EQ(BLM_Buf_Append(dest[0], dest[0]), -1);
    // Four nodes need three releases. The first starts at the head, taking it from 1 to 0 and the
    // other three nodes from 3 to 2; the next two start at dest[1], because the head is already
    // free.
    for (int i = 0; i < 3; ++i)
        BLM_Buf_FreeChainEx(i == 0 ? dest[0] : dest[1]);
    EXPECT_EQ(BLM_Pool_Used(&pool_), 0u);
}

// The callback is a plain function without a context pointer, so its tallies are globals that the
// test must zero first.
int released;
int referenced_calls;
void note_release(int referenced, BLM_BUF *)
{
    (referenced ? referenced_calls : released)++;
}

TEST_F(Buf, UserCallbackSeesEachDecrement)
{
    released = referenced_calls = 0;
    BLM_BUF *b = BLM_Buf_AllocEx(&pool_, 0, 0);
    EXPECT_EQ(BLM_Buf_SetUserCb(b, note_release, 42), 0);
    EXPECT_EQ(BLM_Buf_SetUserCb(b, note_release, 43), -1);
    BLM_BUF_USER_CB cb = nullptr;
    uint32_t value = 0;
    EXPECT_EQ(BLM_Buf_GetUserCb(b, &cb, &value), 0);
    EXPECT_EQ(cb, &note_release);
    EXPECT_EQ(value, 42u);
    // The lock makes the count 2. The first free leaves 1 and calls back with a nonzero flag; the
    // second reaches 0 and calls back with a zero flag.
    BLM_Buf_LockEx(b);
    BLM_Buf_FreeEx(b);
    EXPECT_EQ(referenced_calls, 1);
    BLM_Buf_FreeEx(b);
    EXPECT_EQ(released, 1);
    BLM_BUF *c = BLM_Buf_AllocEx(&pool_, 0, 0);
    EXPECT_EQ(BLM_Buf_DelUserCb(c), -1);
    EXPECT_EQ(BLM_Buf_GetUserCb(c, &cb, &value), -1);
    BLM_Buf_FreeEx(c);
}

TEST_F(Buf, DamagedGuardIsReportedAndTheOperationGoesOn)
{
    BLM_BUF *b = BLM_Buf_AllocEx(&pool_, 0, 0);
    // The guard bytes sit directly behind the node's 128 data bytes. The same XOR is applied again
    // before the free, which restores the byte and lets the node go back undamaged.
    auto *guard = reinterpret_cast<uint8_t *>(b) + sizeof(BLM_BUF) + 128;
    guard[1] ^= 0x55;
    EXPECT_EQ(BLM_Buf_DataLen(b), 0);
    const auto lines = azurn_testing::log_lines("BT_LOG");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("(BLM_POOL_CORRUPTCHECKPADDING_VALUE == "
                            "BLM_Pool_GetPaddingValue((BLM_PNODE*)buf)) is FALSE"),
              std::string::npos);
    guard[1] ^= 0x55;
    BLM_Buf_FreeEx(b);
}

TEST_F(Buf, SizesAlongAChain)
{
    auto nodes = chain(3);
    // Moving the data pointer by 8 leaves 120 usable bytes in the head, 100 of them unused after
    // 20 are filled. The total length is 20 + 128 + 100 = 248.
    nodes[0]->b_datap += 8;
    nodes[0]->b_datalen = 20;
    nodes[1]->b_datalen = 128;
    nodes[2]->b_datamax = 120; // an 8-byte footer
    nodes[2]->b_datalen = 100;
    EXPECT_EQ(BLM_Buf_DataLen(nodes[0]), 248);
    EXPECT_EQ(BLM_Buf_DataLenInCurrentNode(nodes[0]), 20);
    EXPECT_EQ(BLM_Buf_DataMax(nodes[0]), 120 + 128 + 120);
    EXPECT_EQ(BLM_Buf_SpaceLeftInLastNode(nodes[0]), 20);
    EXPECT_EQ(BLM_Buf_GetReservedFooterSpaceSize(nodes[2]), 8);
    EXPECT_EQ(BLM_Buf_FindLastNonEmptyElement(nodes[0]), nodes[2]);
    EXPECT_EQ(BLM_Buf_SpaceLeftInChain(nodes[0]), 20);
    // The search ends at the first empty node, even though nodes[2] still holds 100 bytes. Free
    // space is then counted from nodes[0] onwards.
    nodes[1]->b_datalen = 0;
    EXPECT_EQ(BLM_Buf_FindLastNonEmptyElement(nodes[0]), nodes[0]);
    EXPECT_EQ(BLM_Buf_SpaceLeftInChain(nodes[0]), 100 + 128 + 20);
    BLM_Buf_FreeChainEx(nodes[0]);
}

TEST_F(Buf, ResetHeaderOverCallerMemory)
{
    BLM_BUF header;
    uint8_t data[32];
    // A header over caller memory belongs to no pool, so it has no owner and is not given back
    // here.
    BLM_Buf_Reset(&header, data, sizeof data);
    EXPECT_EQ(header.b_refcnt, 1);
    EXPECT_EQ(header.b_datap, data);
    EXPECT_EQ(header.b_node.pn_pool, nullptr);
    BLM_Buf_Reset(nullptr, data, 1);
    EXPECT_EQ(BLM_Buf_GetOwner(&header), -1);
}

struct Element {
    // Must stay the first member: the callbacks cast a node pointer straight to Element.
    BLM_PNODE node;
    int value;
};

TEST(Queue, ExecuteStopsAtTheFirstNonZeroResult)
{
    // The value 0 lets the walk go on and 7 ends it, so the third element is not visited and the
    // call count is 2.
    Element e[3] = {{{}, 0}, {{}, 7}, {{}, 9}};
    BLM_QUEUE q{&e[0].node, &e[2].node, 3, 0};
    e[0].node.next = &e[1].node;
    e[1].node = {&e[0].node, &e[2].node, nullptr};
    e[2].node.prev = &e[1].node;
    // Static, because a lambda that captures nothing is needed to convert to the plain function
    // pointer the queue takes.
    static int calls;
    calls = 0;
    auto value = [](BLM_PNODE *n, void *) -> int32_t {
        ++calls;
        return reinterpret_cast<Element *>(n)->value;
    };
    EXPECT_EQ(BLM_QUEUE_Execute(&q, value, nullptr), 7);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(BLM_QUEUE_Execute(nullptr, value, nullptr), 4);
    auto is_nine = [](BLM_PNODE *n, void *) -> int32_t {
        return reinterpret_cast<Element *>(n)->value == 9;
    };
    EXPECT_EQ(BLM_QUEUE_FindInQueue(&q, is_nine, nullptr), &e[2].node);
    static std::vector<int> released_values;
    released_values.clear();
    BLM_QUEUE_FreeQueue(
        &q, [](void *n) { released_values.push_back(static_cast<Element *>(n)->value); });
    EXPECT_EQ(released_values, (std::vector<int>{0, 7, 9}));
    EXPECT_EQ(q.q_count, 0u);
    EXPECT_EQ(q.q_head, nullptr);
    EXPECT_EQ(BLM_QUEUE_Execute(&q, value, nullptr), 0);
}

} // namespace
