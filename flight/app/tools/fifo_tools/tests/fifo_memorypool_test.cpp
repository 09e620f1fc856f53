/*
 * Tests the pool through its counters and the addresses it hands out, then through the
 * fifo_management calls built on it. Each test starts with a fresh default pool of 1000 bytes, so
 * most figures follow from its 792 data bytes and the 112 that a 100-byte payload takes. Locking
 * matters in one test, where a second thread tries to allocate while the lock is held.
 */
#include "fifo_management.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "platform_threads.h"

namespace
{

using testing_drivers::logged_containing;

class Pool : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        testing_drivers::clear_log();
        pool = karvo_fifo_memorypool_create_default(1000);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override { free(pool); }

    uint8_t *alloc(uint32_t payload)
    {
        return static_cast<uint8_t *>(karvo_fifo_memorypool_alloc(pool, payload));
    }
    uint8_t *first()
    {
        void *address = nullptr;
        karvo_fifo_memorypool_get_first(pool, &address, nullptr);
        return static_cast<uint8_t *>(address);
    }
    // Payload address of a block at the very start of the area, behind its 12-byte block header.
    // Getting it again later shows that the writer wrapped or the pool was reset.
    uint8_t *data_start() const { return pool->data_start + KARVO_FIFO_BLOCK_HEADER; }

    karvo_fifo_memorypool_t *pool = nullptr;
};

TEST_F(Pool, AHundredBytesTakeOneHundredAndTwelveAfterTheRoundedHeader)
{
    // 204 rounded up to a multiple of 16 is 208, which leaves 1000 - 208 = 792. The block takes
    // 100 + 12 = 112, already a multiple of 16, hence 680 below.
    EXPECT_EQ(pool->header_size, 208u);
    EXPECT_EQ(pool->free, 792u);
    uint8_t *block = alloc(100);
    EXPECT_EQ(block, data_start());
    EXPECT_EQ(pool->free, 680u);
    EXPECT_EQ(alloc(100), block + 112);
    void *address = nullptr;
    uint32_t size = 0;
    karvo_fifo_memorypool_get_first(pool, &address, &size);
    EXPECT_EQ(address, block);
    EXPECT_EQ(size, 100u);
}

TEST_F(Pool, ARegionOfExactlyTheBlockLengthIsRefused)
{
    free(pool);
    pool = karvo_fifo_memorypool_create_default(1008); // 800 bytes of data
    ASSERT_NE(pool, nullptr);
    // Five blocks use 560 of the 800 bytes and 116 + 12 = 128 more leave 112, exactly the length
    // the next request needs.
    for (int i = 0; i < 5; i++)
        ASSERT_NE(alloc(100), nullptr);
    ASSERT_NE(alloc(116), nullptr); // 128 bytes: the tail is now 112
    ASSERT_EQ(pool->tail, 112u);
    EXPECT_EQ(alloc(100), nullptr);
    karvo_fifo_memorypool_free_first(pool);
    EXPECT_EQ(pool->head, 112u);
    EXPECT_EQ(alloc(100), nullptr); // the freed space at the start is no larger
    karvo_fifo_memorypool_free_first(pool);
    EXPECT_EQ(alloc(100), data_start()); // now it is: the writer wraps
    EXPECT_EQ(pool->lost, 112u);
}

TEST_F(Pool, TheWriterWrapsThenTheReaderWrapsAndEveryBlockComesBackInOrder)
{
    uint8_t *blocks[7];
    for (int i = 0; i < 7; i++) {
        blocks[i] = alloc(100);
        ASSERT_NE(blocks[i], nullptr);
        // The index in the first payload byte identifies the block later, when the reads must give
        // 3 to 6, then 7 and 8 from the wrapped ones.
        blocks[i][0] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(pool->tail, 8u);
    EXPECT_EQ(alloc(100), nullptr);
    // Two blocks are freed because one would open exactly 112 bytes, and the next request would be
    // refused.
    karvo_fifo_memorypool_free_first(pool);
    karvo_fifo_memorypool_free_first(pool);

    uint8_t *wrapped = alloc(100); // into the freed start, the tail given up
    ASSERT_EQ(wrapped, data_start());
    wrapped[0] = 7;
    EXPECT_EQ(pool->lost, 8u);
    EXPECT_EQ(pool->gap, 112u);
    EXPECT_EQ(alloc(100), nullptr); // a gap of exactly one block stays between them
    // The gap grows from 112 to 224, so one more block fits behind the wrapped one.
    karvo_fifo_memorypool_free_first(pool);
    uint8_t *second = alloc(100);
    ASSERT_EQ(second, wrapped + 112);
    second[0] = 8;

    for (int expected = 3; expected <= 6; expected++) {
        ASSERT_EQ(first()[0], expected);
        karvo_fifo_memorypool_free_first(pool);
    }
    // The reader went back to the start, and the whole end of the area is free again.
    EXPECT_EQ(first(), wrapped);
    EXPECT_EQ(pool->tail, 792u - 2 * 112u);
    EXPECT_EQ(pool->free, 792u - 2 * 112u);
    EXPECT_EQ(first()[0], 7);
    karvo_fifo_memorypool_free_first(pool);
    EXPECT_EQ(first()[0], 8);
    EXPECT_EQ(alloc(100), second + 112);
}

TEST_F(Pool, FreeingTheLastBlockResetsThePool)
{
    alloc(100);
    alloc(200);
    karvo_fifo_memorypool_free_first(pool);
    karvo_fifo_memorypool_free_first(pool);
    EXPECT_EQ(pool->count, 0u);
    EXPECT_EQ(pool->free, 792u);
    EXPECT_EQ(first(), nullptr);
    karvo_fifo_memorypool_free_first(pool); // nothing to free
    EXPECT_EQ(alloc(100), data_start());
}

TEST_F(Pool, TheProducerNeverWaitsForTheConsumerAndOnlyAFullPoolIsLogged)
{
    karvo_fifo_memorypool_lock(pool);
    std::thread producer([&] {
        // A non-null start value shows that the failed call itself clears the output.
        void *address = this;
        EXPECT_EQ(fifo_management_get_bloc(pool, &address, 100), nullptr);
        EXPECT_EQ(address, nullptr);
    });
    // Joined before the unlock, so the whole attempt meets a held lock.
    producer.join();
    karvo_fifo_memorypool_unlock(pool);
    EXPECT_FALSE(logged_containing("rezodadavo", "error fifoBloc NULL"));

    void *address = nullptr;
    // 700 + 12 rounds up to 720 and leaves 72 bytes, too few for the 112-byte block requested
    // next.
    EXPECT_NE(fifo_management_get_bloc(pool, &address, 700), nullptr);
    EXPECT_EQ(fifo_management_get_bloc(pool, &address, 100), nullptr);
    EXPECT_TRUE(logged_containing("rezodadavo", "error fifoBloc NULL"));

    uint32_t size = 0;
    fifo_management_get_first(pool, &address, &size);
    EXPECT_EQ(size, 700u);
    fifo_management_free_first(pool);
    EXPECT_EQ(pool->count, 0u);
}

// 208 is the rounded header alone, so no byte would be left for data.
TEST_F(Pool, AnAreaNoLargerThanItsHeaderIsRefused)
{
    EXPECT_EQ(karvo_fifo_memorypool_create(208, 16), nullptr);
}

} // namespace
