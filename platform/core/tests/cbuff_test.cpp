/*
 * Exercises a byte ring that takes whole messages from pushing threads and hands them to a
 * callback when a reader call drains it. The fixture sets up a 256-byte ring with collect() as the
 * callback, and each reader call passes a Reader that stores what arrives. Waiting is tested on a
 * fake time source, so the 500 ms time-out is reached by moving the clock and not by sleeping. The
 * last case leaves the fixture and runs four pushing threads against one reading thread, with a
 * Tally that counts each distinct message.
 */
#include "ozl/sup_cbuff.h"

#include "eventually.h"
#include "fake_time_source.h"
#include "ozl/sup_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{

using testing_board::eventually;
using testing_board::FakeTimeSource;

struct Reader {
    std::vector<std::string> messages;
    int overflows = 0;
};

// The ring calls this for a message and also for a loss: null data means that pushes were refused
// since the last read, and length then carries SUP_CBUFF_OVERFLOW instead of a size. Testing data
// first keeps that code from being used as a length.
void collect(void *arg, const void *data, int32_t length)
{
    auto *r = static_cast<Reader *>(arg);
    if (data == nullptr) {
        EXPECT_EQ(length, SUP_CBUFF_OVERFLOW);
        ++r->overflows;
        return;
    }
    r->messages.emplace_back(static_cast<const char *>(data), static_cast<size_t>(length));
}

class CircularBuffer : public testing::Test
{
  protected:
    // Order 8 gives 2^8 = 256 bytes of ring, the size the message lengths in the cases below are
    // chosen for.
    void SetUp() override { ASSERT_EQ(sup_cbuff_init(&b_, 8, collect), 0); }
    void TearDown() override
    {
        // The time source is one shared instance, so it is removed here and not in the case that
        // installs it. A failed ASSERT leaves that case early and would otherwise pass a stopped
        // clock on to the next one.
        FakeTimeSource::instance().remove();
        sup_cbuff_destroy(&b_);
    }
    int push(const std::string &s)
    {
        return sup_cbuff_push(&b_, s.data(), static_cast<uint32_t>(s.size()));
    }
    sup_cbuff b_;
    Reader reader_;
};

TEST_F(CircularBuffer, KeepsOrderAndRefusesWhatDoesNotFit)
{
    const std::string fifty(50, 'x');
    for (char c : std::string("abcd"))
        ASSERT_EQ(push(std::string(50, c)), 0);
    // Four messages hold 200 bytes and a fifth would make 250 of 256, yet it is refused with -11.
    // A message therefore costs more room than its own bytes.
    EXPECT_EQ(push(fifty), -11);
    EXPECT_EQ(sup_cbuff_push(&b_, "x", 0), -22);
    // The refused push shows up as one overflow callback, which is not part of the returned count
    // of 4. Reading reports the overflow once: the second, empty read leaves the counter at 1.
    EXPECT_EQ(sup_cbuff_reader(&b_, &reader_, 0), 4);
    EXPECT_EQ(reader_.overflows, 1);
    ASSERT_EQ(reader_.messages.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reader_.messages[i], std::string(50, static_cast<char>('a' + i)));
    EXPECT_EQ(sup_cbuff_reader(&b_, &reader_, 0), 0);
    EXPECT_EQ(reader_.overflows, 1);
}

TEST_F(CircularBuffer, WrappedMessageArrivesContiguous)
{
    // Move the indices near the end of the ring, then push across it.
    ASSERT_EQ(push(std::string(200, 'p')), 0);
    // Draining the 200 bytes frees the room but leaves the indices near the end, so the next 120
    // bytes run past 256 and continue at the start of the ring.
    ASSERT_EQ(sup_cbuff_reader(&b_, &reader_, 0), 1);
    std::string crossing;
    // A repeating alphabet makes a swapped or shifted half visible, which a run of one letter
    // would hide.
    for (int i = 0; i < 120; ++i)
        crossing += static_cast<char>('A' + i % 26);
    ASSERT_EQ(push(crossing), 0);
    ASSERT_EQ(push("after"), 0);
    ASSERT_EQ(sup_cbuff_reader(&b_, &reader_, 0), 2);
    EXPECT_EQ(reader_.messages[1], crossing);
    EXPECT_EQ(reader_.messages[2], "after");
    // Everything read leaves the ring zeroed.
    for (uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(b_.ring[i], 0) << i;
}

TEST_F(CircularBuffer, LongMessageIsCut)
{
    std::string big(300, 'z');
    // Index 254 is the last byte that survives a cut to 255. Marking it shows that the cut falls
    // exactly there.
    big[254] = 'e';
    // The ring is built again with order 10, 1024 bytes, so that the 300-byte message is shortened
    // by the limit on a message and not refused for lack of room.
    sup_cbuff_destroy(&b_);
    ASSERT_EQ(sup_cbuff_init(&b_, 10, collect), 0);
    ASSERT_EQ(push(big), 0);
    ASSERT_EQ(sup_cbuff_reader(&b_, &reader_, 0), 1);
    EXPECT_EQ(reader_.messages[0], big.substr(0, 255));
}

// On a time source that stands still, only the time-out's deadline or a wake-up ends a wait,
// however slowly the host runs the threads.
TEST_F(CircularBuffer, WaitingReaderTimesOutOrIsWokenByAFillingPush)
{
    FakeTimeSource &source = FakeTimeSource::instance();
    const int64_t start_us = 9000000000;
    source.install(start_us);
    // -1 means the reader has not returned yet; a time-out gives 0 and a wake-up the number of
    // messages read.
    std::atomic<int> n{-1};
    std::thread waiter([&] { n = sup_cbuff_reader(&b_, &reader_, 1); });
    // Time may move only once the reader sleeps with exactly this deadline. Moved earlier, the
    // clock would make the reader compute a later deadline and the join would hang.
    ASSERT_TRUE(eventually([&] { return source.waits_until(start_us + 500000); }));
    source.advance_to(start_us + 499000);
    // The clock stands 1 ms short of the deadline. This real pause gives a reader that ends too
    // early the time to show it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(n, -1) << "ended before its 500 ms";
    source.jump_to(start_us + 500000);
    waiter.join();
    EXPECT_EQ(n, 0);

    n = -1;
    const int64_t now_us = source.now();
    waiter = std::thread([&] { n = sup_cbuff_reader(&b_, &reader_, 1); });
    ASSERT_TRUE(eventually([&] { return source.waits_until(now_us + 500000); }));
    push(std::string(100, 'a'));
    push(std::string(100, 'b')); // more than half full: wakes the reader
    EXPECT_TRUE(eventually([&] { return n >= 0; })) << "not woken";
    // Reaching the deadline lets a reader that was not woken end as well, so the join returns even
    // after the expectation above has failed.
    source.jump_to(now_us + 500000);
    waiter.join();
    // The woken reader may have drained one message or both, depending on when it ran. A read
    // without waiting picks up the rest, so the sum is 2 either way.
    n += sup_cbuff_reader(&b_, &reader_, 0);
    EXPECT_EQ(n, 2);
}

TEST_F(CircularBuffer, SmallOrdersAreRefused)
{
    sup_cbuff small;
    // Init refuses 32 as well as 1, and answers with a positive 22, where a refused push gives a
    // negative code.
    EXPECT_EQ(sup_cbuff_init(&small, 1, collect), 22);
    EXPECT_EQ(sup_cbuff_init(&small, 32, collect), 22);
}

struct Tally {
    std::map<std::string, int> seen;
    int overflows = 0;
};

void tally(void *arg, const void *data, int32_t length)
{
    auto *t = static_cast<Tally *>(arg);
    if (data == nullptr)
        ++t->overflows;
    else
        ++t->seen[std::string(static_cast<const char *>(data), static_cast<size_t>(length))];
}

TEST(CircularBufferProducers, EveryMessageArrivesExactlyOnce)
{
    sup_cbuff b;
    ASSERT_EQ(sup_cbuff_init(&b, 12, tally), 0);
    constexpr int producers = 4;
    constexpr int per_producer = 3000;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i) {
                // The producer and sequence number make each text unique, so a lost message
                // shortens the map and a repeated one gives a count of 2. The dots vary the length
                // by 0 to 39 bytes, which moves the point where messages wrap.
                std::string m = std::to_string(p) + ":" + std::to_string(i) +
                                std::string(static_cast<size_t>(i % 40), '.');
                // A full ring is expected here, as 12000 messages far exceed 4096 bytes. The
                // producer yields and tries the same message again until the reader has made room.
                while (sup_cbuff_push(&b, m.data(), static_cast<uint32_t>(m.size())) == -11)
                    std::this_thread::yield();
            }
            ++done;
        });
    }
    Tally t;
    while (done.load() < producers)
        sup_cbuff_reader(&b, &t, 1);
    // The last producer may push after the loop's final read has drained the ring and before done
    // reaches 4, so what is left is fetched without waiting.
    sup_cbuff_reader(&b, &t, 0);
    for (auto &th : threads)
        th.join();
    sup_cbuff_reader(&b, &t, 0);
    EXPECT_EQ(t.seen.size(), static_cast<size_t>(producers * per_producer));
    for (const auto &[m, count] : t.seen)
        EXPECT_EQ(count, 1) << m;
    sup_cbuff_destroy(&b);
}

} // namespace
