/*
 * Tests the ring of buffers through which a writer thread hands samples to a reader thread. Taking
 * a buffer to write gives it the next sequence number, and releasing it publishes the sample; the
 * reader passes the last sequence it has seen, gets a buffer with a newer one, and must release it
 * after use. A reader that falls behind loses old samples instead of holding up the writer.
 * Stopping the ring ends a wait for which nothing newer exists.
 */
#include "hal_share.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/hal_test_env.h"

namespace
{

class ShareRing : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        ASSERT_EQ(HAL_share_acq_init(&share, 5), 0);
    }
    void TearDown() override { HAL_share_destroy(&share); }

    // Writer takes a buffer and publishes it at once; returns its index.
    int publish()
    {
        int i = HAL_share_acq_get_buffer2write(&share);
        EXPECT_GE(i, 0);
        EXPECT_EQ(HAL_share_write_release(&share, i), 0);
        return i;
    }

    HAL_share_acq_t share{};
};

TEST_F(ShareRing, ReaderBlocksUntilTheFirstPublicationAndGetsSequenceOne)
{
    // -2 is neither a buffer index nor the -1 of a failed wait, so it means that the reader has
    // not returned yet.
    std::atomic<int> got{-2};
    std::thread reader([&] { got = HAL_share_wait(&share, 0, 100000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(got.load(), -2);
    int written = publish();
    reader.join();
    EXPECT_EQ(got.load(), written);
    EXPECT_EQ(share.seq[got], 1);
    EXPECT_EQ(share.state[got], HAL_SHARE_READING);
}

TEST_F(ShareRing, WriterReusesTheOldestFreeBufferWhileTheReaderHoldsOne)
{
    int first = publish();
    int held = HAL_share_wait(&share, 0, 100000);
    ASSERT_EQ(held, first);
    std::vector<int> used;
    for (int k = 0; k < 4; k++)
        used.push_back(publish()); // samples 2 to 5 in the four other buffers
    for (int i : used)
        EXPECT_NE(i, held);
    // Sample 6 overwrites the buffer of sample 2, the oldest free one.
    int sixth = HAL_share_acq_get_buffer2write(&share);
    EXPECT_EQ(sixth, used[0]);
    EXPECT_EQ(share.seq[sixth], 6);
    HAL_share_write_release(&share, sixth);

    // Clears earlier messages, so that the lateness report checked below must come from the next
    // wait.
    hal_test::clear_log();
    ASSERT_EQ(HAL_share_read_release(&share, held), 0);
    int next = HAL_share_wait(&share, 1, 100000);
    EXPECT_EQ(share.seq[next], 3); // the oldest remaining newer sample: 2 is lost
    EXPECT_TRUE(
        hal_test::logged("libHAL", "HAL_share_wait: reader is a bit late ref_read=1 ref_write=6"));
}

TEST_F(ShareRing, AfterStopWithNothingNewerTheReadGivesMinusOne)
{
    publish();
    // Sample 1 is read and released but keeps its sequence, so a wait with reference 1 finds
    // nothing newer and can end only through the stop.
    int i = HAL_share_wait(&share, 0, 100000);
    HAL_share_read_release(&share, i);
    std::atomic<int> got{-2};
    std::thread reader([&] { got = HAL_share_wait(&share, 1, 100000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    HAL_share_stop(&share);
    reader.join();
    EXPECT_EQ(got.load(), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "HAL_share_wait: ERROR, read could not get a buffer"));
    // After stop an unread newer sample is still handed out, at once.
    publish();
    EXPECT_GE(HAL_share_wait(&share, 1, 100000), 0);
}

TEST_F(ShareRing, EqualSequencesGoToTheLowerIndexAndNoBuffersMeansNoTake)
{
    // All sequences are equal at first, so index 0 is chosen. It is not released and now carries
    // sequence 1, which leaves index 1 as the next choice.
    EXPECT_EQ(HAL_share_acq_get_buffer2write(&share), 0);
    EXPECT_EQ(HAL_share_acq_get_buffer2write(&share), 1);
    HAL_share_acq_t empty{};
    ASSERT_EQ(HAL_share_acq_init(&empty, 0), 0);
    EXPECT_EQ(HAL_share_acq_get_buffer2write(&empty), -1);
    EXPECT_EQ(HAL_share_find_buffer(&empty, -1), -1);
    HAL_share_destroy(&empty);
}

// Both threads at full speed: the reader's sequence numbers only grow, and no buffer is ever
// held by both sides (a buffer handed out is in the state of its holder alone).
TEST_F(ShareRing, StressSequencesNeverGoBackAndNoBufferIsOwnedTwice)
{
    constexpr int samples = 20000;
    // One mark per buffer: 0 for free, 1 for the reader, 2 for the writer. Each side swaps in its
    // own mark on taking a buffer, and finding anything but 0 there means that the other side
    // still holds it.
    std::vector<std::atomic<int>> owner(5);
    for (auto &o : owner)
        o = 0;
    std::atomic<bool> twice{false};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int n = 0; n < samples; n++) {
            int i = HAL_share_acq_get_buffer2write(&share);
            if (i < 0)
                continue;
            if (owner[i].exchange(2) != 0)
                twice = true;
            // The mark is cleared before the release. Afterwards the reader may take the buffer at
            // once and would mistake a leftover 2 for double ownership.
            owner[i] = 0;
            HAL_share_write_release(&share, i);
        }
        // Set before the stop, so that a reader woken empty-handed by the stop finds it and leaves
        // the loop.
        done = true;
        HAL_share_stop(&share);
    });
    int reference = 0;
    bool backwards = false;
    int taken = 0;
    for (;;) {
        int i = HAL_share_wait(&share, reference, 100000);
        if (i < 0) {
            if (done)
                break;
            continue;
        }
        if (owner[i].exchange(1) != 0)
            twice = true;
        // Read while the buffer is still held, since after the release the writer may reuse it and
        // give it a new number.
        int seq = share.seq[i];
        // An equal number counts as going back too, as it would mean the same sample was delivered
        // twice.
        backwards |= seq <= reference;
        reference = seq;
        taken++;
        owner[i] = 0;
        HAL_share_read_release(&share, i);
    }
    writer.join();
    EXPECT_FALSE(backwards);
    EXPECT_FALSE(twice.load());
    EXPECT_GT(taken, 0);
    // Samples in between may be lost, but the last must arrive: numbering starts at 1 and rises by
    // one per take, so it carries 20000.
    EXPECT_EQ(reference, samples);
}

} // namespace
