/*
 * Tests message passing and signalling between threads: a bounded ring of fixed-size records, its
 * counterpart for single 32-bit words, and a set of flag bits that threads can wait on. Each
 * mailbox is tried in three forms: blocking, immediate, which reports EAGAIN, and timed, which
 * reports ETIMEDOUT. Deadlines are absolute times on the clock of sup_time_current(), so they are
 * computed just before each call. A flag wait returns the bits it found, with 0 for failure.
 */
#include "ozl/sup_flag.h"
#include "ozl/sup_mbox.h"
#include "ozl/sup_mbox2.h"
#include "ozl/sup_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

// Three 32-bit words make 12 bytes, the slot size behind the buffer size checked below.
struct Msg {
    uint32_t seq;
    uint32_t writer;
    uint32_t pad;
};

// Turns a relative delay into an absolute deadline. A negative delay gives a moment already past,
// which tests that a timed call gives up without sleeping.
uint64_t in_ms(int64_t ms)
{
    return static_cast<uint64_t>(sup_time_current() + ms);
}

TEST(Mailbox, BoundedAndOrdered)
{
    sup_mbox2 box;
    EXPECT_EQ(sup_mbox2_create(&box, sizeof(Msg), 0), EINVAL);
    EXPECT_EQ(sup_mbox2_create(&box, sizeof(Msg), -1), EINVAL);
    ASSERT_EQ(sup_mbox2_create(&box, sizeof(Msg), 3), 0);
    // Three slots of 12 bytes.
    EXPECT_EQ(box.buffer_size, 36u);
    for (uint32_t i = 0; i < 3; ++i) {
        Msg m{i, 0, 0};
        EXPECT_EQ(sup_mbox2_tryput(&box, &m), 0);
    }
    Msg extra{9, 0, 0};
    EXPECT_EQ(sup_mbox2_tryput(&box, &extra), EAGAIN);
    int64_t start = sup_time_current();
    EXPECT_EQ(sup_mbox2_timedput(&box, &extra, in_ms(-10)), ETIMEDOUT);
    EXPECT_EQ(sup_mbox2_timedput(&box, &extra, in_ms(40)), ETIMEDOUT);
    // One millisecond less than the delay, to allow for rounding of the clock.
    EXPECT_GE(sup_time_current() - start, 39);
    Msg out;
    EXPECT_EQ(sup_mbox2_get(&box, &out), 0);
    EXPECT_EQ(out.seq, 0u);
    EXPECT_EQ(sup_mbox2_count(&box), 2);
    // The ring wraps: the next put lands in the first slot again.
    Msg three{3, 0, 0};
    EXPECT_EQ(sup_mbox2_put(&box, &three), 0);
    // Order holds across the wrap: records 1 and 2 were stored before the put that reused the
    // freed slot.
    for (uint32_t want : {1u, 2u, 3u}) {
        EXPECT_EQ(sup_mbox2_tryget(&box, &out), 0);
        EXPECT_EQ(out.seq, want);
    }
    EXPECT_EQ(sup_mbox2_tryget(&box, &out), EAGAIN);
    start = sup_time_current();
    EXPECT_EQ(sup_mbox2_timedget(&box, &out, in_ms(-1)), ETIMEDOUT);
    EXPECT_LT(sup_time_current() - start, 20);
    EXPECT_EQ(sup_mbox2_destroy(&box), 0);
}

TEST(Mailbox, BlockingFormsAcrossThreads)
{
    sup_mbox2 box;
    ASSERT_EQ(sup_mbox2_create(&box, sizeof(Msg), 2), 0);
    // Two slots against 1000 messages, so writers and reader have to wait for each other again and
    // again.
    constexpr uint32_t per_writer = 500;
    std::vector<std::thread> writers;
    for (uint32_t w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (uint32_t i = 0; i < per_writer; ++i) {
                Msg m{i, w, 0};
                // Mixes the two waiting forms on one box. The five seconds only bound a failure,
                // as a put that works ends far sooner.
                if (i % 2 == 0)
                    ASSERT_EQ(sup_mbox2_put(&box, &m), 0);
                else
                    ASSERT_EQ(sup_mbox2_timedput(&box, &m, in_ms(5000)), 0);
            }
        });
    // Next sequence number expected from each writer. The writers interleave freely, so order can
    // only be checked within one of them.
    uint32_t next[2] = {0, 0};
    for (uint32_t n = 0; n < 2 * per_writer; ++n) {
        Msg m;
        ASSERT_EQ(n % 3 == 0 ? sup_mbox2_get(&box, &m) : sup_mbox2_timedget(&box, &m, in_ms(5000)),
                  0);
        // Checked before the value is used as an index into next.
        ASSERT_LT(m.writer, 2u);
        EXPECT_EQ(m.seq, next[m.writer]++);
    }
    for (auto &t : writers)
        t.join();
    EXPECT_EQ(sup_mbox2_count(&box), 0);
    sup_mbox2_destroy(&box);
}

TEST(WordMailbox, Words)
{
    sup_mbox box;
    ASSERT_EQ(sup_mbox_create(&box, 2), 0);
    // An empty box yields 0, so this form cannot tell a stored 0 from no message. The timed form
    // returns a status and hands the word over separately.
    EXPECT_EQ(sup_mbox_tryget(&box), 0u);
    EXPECT_EQ(sup_mbox_put(&box, 7), 0);
    // A word with its top bit set has to come back unchanged.
    EXPECT_EQ(sup_mbox_tryput(&box, 0xdeadbeef), 0);
    EXPECT_EQ(sup_mbox_tryput(&box, 1), EAGAIN);
    EXPECT_EQ(sup_mbox_timedput(&box, 1, in_ms(-1)), ETIMEDOUT);
    EXPECT_EQ(sup_mbox_count(&box), 2);
    EXPECT_EQ(sup_mbox_get(&box), 7u);
    uint32_t word = 0;
    EXPECT_EQ(sup_mbox_timedget(&box, &word, in_ms(100)), 0);
    EXPECT_EQ(word, 0xdeadbeefu);
    EXPECT_EQ(sup_mbox_timedget(&box, &word, in_ms(-1)), ETIMEDOUT);
    EXPECT_EQ(sup_mbox_destroy(&box), 0);
}

TEST(MailboxDeath, NullRecordIsFatal)
{
    Msg m{};
    EXPECT_DEATH(sup_mbox2_tryput(nullptr, &m), "");
    EXPECT_DEATH(sup_mbox_create(nullptr, 1), "");
}

TEST(Flag, ModesTable)
{
    struct Case {
        uint32_t mask;
        uint32_t mode;
        uint32_t result;
        uint32_t after;
    };
    // Each case starts from 0101. Success returns the whole value, not just the requested bits,
    // and CLEAR then resets all of it: mask 0100 returns 0101 and leaves 0. Failure returns 0 and
    // changes nothing. An empty mask fails in both modes, and CLEAR without ALL matches on any
    // bit.
    const Case cases[] = {
        {0b0100, SUP_FLAG_ANY, 0b0101, 0b0101}, {0b0100, SUP_FLAG_CLEAR, 0b0101, 0},
        {0b0101, SUP_FLAG_ALL, 0b0101, 0b0101}, {0b0101, SUP_FLAG_ALL | SUP_FLAG_CLEAR, 0b0101, 0},
        {0b0110, SUP_FLAG_ALL, 0, 0b0101},      {0b1010, SUP_FLAG_ANY, 0, 0b0101},
        {0, SUP_FLAG_ALL, 0, 0b0101},           {0, SUP_FLAG_ANY, 0, 0b0101},
    };
    for (const Case &c : cases) {
        sup_flag flag;
        ASSERT_EQ(sup_flag_init(&flag), 0);
        EXPECT_EQ(sup_flag_set(&flag, 0b0101), 0);
        EXPECT_EQ(sup_flag_poll(&flag, c.mask, c.mode), c.result) << c.mask << " " << c.mode;
        EXPECT_EQ(sup_flag_getvalue(&flag), c.after) << c.mask << " " << c.mode;
        // Only the cases that succeed are repeated with the blocking call, since the others would
        // wait forever. The bits are set again because the poll may have cleared them.
        if (c.result != 0) {
            sup_flag_set(&flag, 0b0101);
            EXPECT_EQ(sup_flag_wait(&flag, c.mask, c.mode), c.result);
            EXPECT_EQ(sup_flag_getvalue(&flag), c.after);
        }
        EXPECT_EQ(sup_flag_destroy(&flag), 0);
    }
}

TEST(Flag, WaitsForAllBitsAndTimesOut)
{
    sup_flag flag;
    ASSERT_EQ(sup_flag_init(&flag), 0);
    sup_flag_set(&flag, 0b0101);
    std::atomic<uint32_t> got{0};
    std::thread waiter([&] { got = sup_flag_wait(&flag, 0b0110, SUP_FLAG_ALL); });
    // Gives the waiter time to block. Bit 0100 is already there but 0010 is missing, so waiting
    // for all must not end yet.
    sup_thread_delay(30);
    EXPECT_EQ(got, 0u);
    sup_flag_set(&flag, 0b0010);
    waiter.join();
    // Setting adds to the bits present: 0101 | 0010 is 0111, and the waiter receives all of it.
    EXPECT_EQ(got, 0b0111u);

    int64_t start = sup_time_current();
    // An empty mask is not satisfied even by ALL, so the call runs to its deadline.
    EXPECT_EQ(sup_flag_timedwait(&flag, 0, SUP_FLAG_ALL, in_ms(50)), 0u);
    EXPECT_GE(sup_time_current() - start, 49);
    EXPECT_EQ(sup_flag_timedwait(&flag, 0b0001, SUP_FLAG_ANY, in_ms(50)), 0b0111u);
    // The mask names the bits to remove, not the ones to keep: 0111 without 0011 leaves 0100.
    EXPECT_EQ(sup_flag_clear(&flag, 0b0011), 0);
    EXPECT_EQ(sup_flag_getvalue(&flag), 0b0100u);
    sup_flag_destroy(&flag);
}

TEST(Flag, ClearWakesNobody)
{
    sup_flag flag;
    ASSERT_EQ(sup_flag_init(&flag), 0);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        sup_flag_timedwait(&flag, 0b1, SUP_FLAG_ANY, in_ms(150));
        woke = true;
    });
    sup_thread_delay(20);
    int64_t start = sup_time_current();
    sup_flag_clear(&flag, 0b1);
    sup_thread_delay(50);
    EXPECT_FALSE(woke);
    waiter.join();
    // The waiter began about 20 ms before start was taken, which leaves some 130 ms of its 150.
    // Anything under 100 would mean that the clear woke it early.
    EXPECT_GE(sup_time_current() - start, 100);
    sup_flag_destroy(&flag);
}

} // namespace
