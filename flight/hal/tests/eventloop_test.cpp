/*
 * Runs an event loop against pipes and checks how clients are added, called and removed. A test
 * hands the loop a PipeClient and makes its pipe readable; the loop calls on_events from its own
 * thread, which leaves its findings in atomics that the test polls with wait_for. Additions are
 * only staged when the call returns, so a test calls settle, or removes a client, before it reads
 * the loop's lists. A client must outlive its stay in the loop, which holds pointers into it.
 */
#include "hal_eventloop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/hal_test_env.h"

namespace
{

using namespace std::chrono_literals;

// A client watching the read end of its own pipe.
struct PipeClient {
    PipeClient()
    {
        EXPECT_EQ(pipe(ends), 0);
        fd = {ends[0], POLLIN, 0};
        // The client points at this object and at its fd member, so a PipeClient must stay at one
        // address: on the stack or behind a unique_ptr, not by value in a growing vector.
        client = {this, &fd, 1, on_events};
    }
    ~PipeClient()
    {
        close(ends[0]);
        close(ends[1]);
    }
    void make_readable() { EXPECT_EQ(write(ends[1], "x", 1), 1); }
    void drain()
    {
        char c;
        EXPECT_EQ(read(ends[0], &c, 1), 1);
    }

    static void on_events(HAL_eventloop_client *c, pollfd *events)
    {
        auto *self = static_cast<PipeClient *>(c->context);
        if (self->removed)
            self->called_after_removal = true;
        // The array ends at an entry whose fd is -1. With this client's single descriptor the body
        // runs once.
        for (pollfd *e = events; e->fd != -1; e++)
            self->last_revents = e->revents;
        // Counted last, so a test that sees the new count also sees the last_revents of that call.
        self->calls++;
    }

    int ends[2];
    pollfd fd;
    HAL_eventloop_client client;
    std::atomic<int> calls{0};
    std::atomic<short> last_revents{0};
    std::atomic<bool> removed{false};
    std::atomic<bool> called_after_removal{false};
};

// Polls for up to 200 times 5 ms, about one second. The final load decides, so a count reached
// during the last sleep still passes.
bool wait_for(const std::atomic<int> &v, int at_least)
{
    for (int i = 0; i < 200 && v.load() < at_least; i++)
        std::this_thread::sleep_for(5ms);
    return v.load() >= at_least;
}

class EventLoop : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        ASSERT_EQ(HAL_eventloop_create(&loop, 4, 16384, "test_loop"), HAL_EVENTLOOP_OK);
        ASSERT_NE(loop, nullptr);
    }
    // Tests whose clients live on their stack destroy the loop before returning.
    void TearDown() override
    {
        HAL_eventloop_destroy(&loop);
        EXPECT_EQ(loop, nullptr);
    }

    // A removal of a client that is not there returns once the loop adopted every staged
    // change.
    void settle()
    {
        HAL_eventloop_client nobody{};
        EXPECT_EQ(HAL_eventloop_remove_client(loop, &nobody), HAL_EVENTLOOP_ERR_NOT_FOUND);
    }

    // Walks the loop's own null-terminated list without a lock, so the result is only meaningful
    // while no change is pending.
    std::vector<HAL_eventloop_client *> live_clients()
    {
        std::vector<HAL_eventloop_client *> v;
        for (HAL_eventloop_client **c = loop->clients; *c != nullptr; c++)
            v.push_back(*c);
        return v;
    }

    HAL_eventloop *loop = nullptr;
};

TEST_F(EventLoop, ClientIsCalledWithTheEventsOfItsDescriptorOnly)
{
    PipeClient quiet, busy;
    ASSERT_EQ(HAL_eventloop_add_client(loop, &quiet.client), HAL_EVENTLOOP_OK);
    ASSERT_EQ(HAL_eventloop_add_client(loop, &busy.client), HAL_EVENTLOOP_OK);
    busy.make_readable();
    ASSERT_TRUE(wait_for(busy.calls, 1));
    EXPECT_EQ(busy.last_revents.load(), POLLIN);
    busy.drain();
    // A call that must not come cannot be waited for, so the loop gets 20 ms in which to make it.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(quiet.calls.load(), 0);
    HAL_eventloop_destroy(&loop);
}

TEST_F(EventLoop, AClientAddedTwiceIsRefusedAndListedOnce)
{
    PipeClient a;
    EXPECT_EQ(HAL_eventloop_add_client(loop, &a.client), HAL_EVENTLOOP_OK);
    EXPECT_EQ(HAL_eventloop_add_client(loop, &a.client), HAL_EVENTLOOP_ERR_PRESENT);
    settle();
    EXPECT_EQ(live_clients(), std::vector<HAL_eventloop_client *>{&a.client});
    // One client gives two entries: index 0 is not a client's, and the clients' descriptors start
    // at index 1.
    EXPECT_EQ(loop->nb_pollfds, 2u);
    HAL_eventloop_destroy(&loop);
}

TEST_F(EventLoop, AfterRemovalReturnsTheClientIsNeverCalledAgainAndMayBeFreed)
{
    for (int round = 0; round < 20; round++) {
        auto c = std::make_unique<PipeClient>();
        c->make_readable(); // never drained: the loop calls it on every pass
        ASSERT_EQ(HAL_eventloop_add_client(loop, &c->client), HAL_EVENTLOOP_OK);
        ASSERT_TRUE(wait_for(c->calls, 3));
        ASSERT_EQ(HAL_eventloop_remove_client(loop, &c->client), HAL_EVENTLOOP_OK);
        // Set only once the removal has returned, so calls made while it was under way do not
        // count as late.
        c->removed = true;
        std::this_thread::sleep_for(2ms);
        EXPECT_FALSE(c->called_after_removal.load());
        c.reset(); // freed at once: a late call would be a use after free
    }
    settle();
    EXPECT_TRUE(live_clients().empty());
}

TEST_F(EventLoop, RemovingTheFirstOfThreeKeepsTheOthersInOrder)
{
    PipeClient a, b, c;
    for (PipeClient *p : {&a, &b, &c})
        ASSERT_EQ(HAL_eventloop_add_client(loop, &p->client), HAL_EVENTLOOP_OK);
    ASSERT_EQ(HAL_eventloop_remove_client(loop, &a.client), HAL_EVENTLOOP_OK);
    EXPECT_EQ(live_clients(), (std::vector<HAL_eventloop_client *>{&b.client, &c.client}));
    EXPECT_EQ(loop->nb_pollfds, 3u);
    EXPECT_EQ(loop->pollfds[1].fd, b.ends[0]);
    EXPECT_EQ(loop->pollfds[2].fd, c.ends[0]);
    HAL_eventloop_destroy(&loop);
}

TEST_F(EventLoop, TheSixteenthClientGrowsTheListToThirtyTwo)
{
    std::vector<std::unique_ptr<PipeClient>> clients;
    for (int i = 0; i < 16; i++) {
        clients.push_back(std::make_unique<PipeClient>());
        ASSERT_EQ(HAL_eventloop_add_client(loop, &clients.back()->client), HAL_EVENTLOOP_OK);
    }
    settle();
    // Sixteen clients and the closing null need 17 places, more than a list of 16 holds.
    EXPECT_EQ(loop->clients_alloc, 32u);
    EXPECT_EQ(live_clients().size(), 16u);
    EXPECT_EQ(loop->nb_pollfds, 17u);
    // The loop runs on until TearDown, so the clients are taken out before the vector frees them.
    for (auto &c : clients)
        HAL_eventloop_remove_client(loop, &c->client);
}

TEST_F(EventLoop, AClientMayRemoveItselfFromItsOwnCallback)
{
    struct SelfRemover {
        PipeClient pipe;
        HAL_eventloop *loop;
        std::atomic<int> result{-1};
    } s;
    s.loop = loop;
    s.pipe.client.context = &s;
    s.pipe.client.process_events = [](HAL_eventloop_client *c, pollfd *) {
        auto *self = static_cast<SelfRemover *>(c->context);
        self->pipe.drain();
        // This runs on the loop's thread, where a removal that waited for the current pass to
        // finish would never return.
        self->result = HAL_eventloop_remove_client(self->loop, c);
        // Raised after the result is stored, so the test reads a finished result once wait_for
        // succeeds.
        self->pipe.calls++;
    };
    s.pipe.make_readable();
    ASSERT_EQ(HAL_eventloop_add_client(loop, &s.pipe.client), HAL_EVENTLOOP_OK);
    ASSERT_TRUE(wait_for(s.pipe.calls, 1));
    settle();
    EXPECT_EQ(s.result.load(), HAL_EVENTLOOP_OK);
    EXPECT_EQ(s.pipe.calls.load(), 1);
    EXPECT_TRUE(live_clients().empty());
}

TEST(EventLoopArgs, NullArgumentsAreRefusedAndDestroyingNothingDoesNothing)
{
    HAL_eventloop *none = nullptr;
    HAL_eventloop_destroy(&none);
    HAL_eventloop_destroy(nullptr);
    HAL_eventloop_client c{};
    EXPECT_EQ(HAL_eventloop_add_client(nullptr, &c), HAL_EVENTLOOP_ERR_NULL);
    EXPECT_EQ(HAL_eventloop_remove_client(nullptr, &c), HAL_EVENTLOOP_ERR_NULL);
}

} // namespace
