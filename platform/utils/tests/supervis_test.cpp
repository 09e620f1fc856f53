/*
 * Exercises the supervisor's modules and message queues through real threads. The tests start
 * modules whose handlers record their calls, post messages, and hold a handler inside its call
 * with a gate whenever the queue must stay still for counting. The message pool shared by the
 * process is the common yardstick: it holds 60 tokens at rest, a message keeps its token until its
 * handler is done, and tests wait for 60 before they judge the outcome. Modules that can be
 * destroyed are destroyed at the end of a test, because the supervisor and its slots outlive it.
 */
#include "supervisor_fixture.h"
#include "fresh_process.h"

#include <atomic>

namespace supervisor_test
{
namespace
{

constexpr uint32_t msg_a = 0x3000001;
constexpr uint32_t msg_b = 0x3000002;

// For a hosted module, prio carries the address of the host's id instead of a priority.
uint32_t start(sup_module_handler h, int32_t mode, const char *name, intptr_t prio = 40,
               uint32_t stack_size = 0)
{
    uint32_t id = 99;
    EXPECT_EQ(sup_start_module_stack(prio, h, mode, &id, name, nullptr, stack_size), 0);
    return id;
}

TEST_F(Supervisor, SixtyFirstPendingMessageOfTheProcessIsRefused)
{
    const uint32_t a = start(handler<0>, MODULE_MODE_THREAD, "sup_a");
    const uint32_t b = start(handler<1>, MODULE_MODE_THREAD, "sup_b");
    // With both gates shut the handlers stay in their first call, so no token comes back while the
    // pool is being filled.
    recorder<0>().close_gate();
    recorder<1>().close_gate();
    ASSERT_EQ(sup_post_message(a, msg_a, 0), 0);
    ASSERT_EQ(sup_post_message(b, msg_a, 0), 0);
    ASSERT_TRUE(recorder<0>().wait_for(1));
    ASSERT_TRUE(recorder<1>().wait_for(1));
    // Both handlers are busy with their first message; its token is still out.
    for (uint32_t i = 2; i < 60; ++i)
        ASSERT_EQ(sup_post_message(i % 2 != 0 ? a : b, msg_b, i), 0) << i;
    EXPECT_EQ(pool_tokens(), 0);
    // The limit belongs to the process, not to a module, so both targets are refused with 11.
    EXPECT_EQ(sup_post_message(a, msg_b, 60), 11);
    EXPECT_EQ(sup_post_message(b, msg_b, 61), 11);
    EXPECT_TRUE(logged("POS_U", "Message overflow!\n"));

    recorder<0>().open_gate();
    // Tokens return as the handler of a finishes its calls, which is enough to let a post to b
    // succeed while b is still blocked.
    ASSERT_TRUE(eventually([] { return pool_tokens() > 0; }));
    EXPECT_EQ(sup_post_message(b, msg_b, 62), 0);
    recorder<1>().open_gate();
    ASSERT_TRUE(eventually([] { return pool_tokens() == 60; }));
    // For a this is the first message and the 29 odd numbers from 3 to 59. For b it is the first,
    // the 29 even numbers from 2 to 58, and number 62; the refused 60 and 61 never arrive.
    EXPECT_EQ(recorder<0>().got().size(), 30u);
    EXPECT_EQ(recorder<1>().got().size(), 31u);
    // Each module saw its messages in posting order.
    auto got = recorder<0>().got();
    for (size_t i = 2; i < got.size(); ++i)
        EXPECT_LT(got[i - 1].param, got[i].param);
    sup_destroy_module(a);
    sup_destroy_module(b);
}

TEST_F(Supervisor, BadTargetsAreRefused)
{
    EXPECT_EQ(sup_post_message(32, msg_a, 0), -1);
    const uint32_t host = start(nullptr, MODULE_MODE_THREAD, "sup_host");
    const uint32_t hosted =
        start(handler<0>, MODULE_MODE_HOSTED, "sup_hosted", reinterpret_cast<intptr_t>(&host));
    const uint32_t free_slot = start(handler<1>, MODULE_MODE_THREAD, "sup_gone");
    // The id was valid a moment ago, so this covers a stale id as well as one out of range.
    sup_destroy_module(free_slot);
    EXPECT_EQ(sup_post_message(free_slot, msg_a, 0), -1);
    sup_destroy_module(host);
    // The hosted module still exists, but without its host there is no thread to deliver to.
    EXPECT_EQ(sup_post_message(hosted, msg_a, 0), -1);
    // Refused posts must not cost a token, or the pool would shrink with each one.
    EXPECT_EQ(pool_tokens(), 60);
    sup_destroy_module(hosted);
}

TEST_F(Supervisor, HostedModulesRunOnTheHostThreadUnderItsMode)
{
    for (int32_t host_mode : {MODULE_MODE_K7_MUTEX, MODULE_MODE_THREAD}) {
        recorder<0>().reset();
        recorder<1>().reset();
        // The names differ between the rounds, so the recorded thread name proves which host ran
        // the handler.
        const char *host_name = host_mode == MODULE_MODE_K7_MUTEX ? "sup_k7_host" : "sup_host";
        const uint32_t host = start(nullptr, host_mode, host_name);
        const uint32_t h1 =
            start(handler<0>, MODULE_MODE_HOSTED, "h1", reinterpret_cast<intptr_t>(&host));
        const uint32_t h2 =
            start(handler<1>, MODULE_MODE_HOSTED, "h2", reinterpret_cast<intptr_t>(&host));
        ASSERT_EQ(sup_post_message(h1, msg_a, 1), 0);
        ASSERT_EQ(sup_post_message(host, msg_a, 2), 0); // no handler of its own: dropped
        ASSERT_EQ(sup_post_message(h2, msg_b, 3), 0);
        ASSERT_EQ(sup_post_message(h1, msg_b, 4), 0);
        ASSERT_TRUE(recorder<0>().wait_for(2));
        ASSERT_TRUE(recorder<1>().wait_for(1));
        // The recorder counts a call when it begins; the full pool shows that the calls have ended
        // and that the host's dropped message gave its token back too.
        ASSERT_TRUE(eventually([] { return pool_tokens() == 60; }));
        auto got = recorder<0>().got();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].param, 1u);
        EXPECT_EQ(got[1].param, 4u);
        for (const auto &d : got) {
            EXPECT_EQ(d.thread, host_name);
            // The hosted modules have no locking of their own: whether the K7 mutex is held
            // depends on the mode of the host.
            EXPECT_EQ(d.k7, host_mode == MODULE_MODE_K7_MUTEX);
        }
        EXPECT_EQ(recorder<1>().got().at(0).param, 3u);
        sup_destroy_module(h1);
        sup_destroy_module(h2);
        sup_destroy_module(host);
    }
}

TEST_F(Supervisor, UndoRemovesExactlyTheNamedMessages)
{
    const uint32_t m = start(handler<0>, MODULE_MODE_THREAD, "sup_undo");
    // Keeps the first message inside the handler. It has left the queue, so the counts below cover
    // only the five that follow.
    recorder<0>().close_gate();
    ASSERT_EQ(sup_post_message(m, 1, 0), 0);
    ASSERT_TRUE(recorder<0>().wait_for(1));
    for (auto [id, param] :
         {std::pair{msg_a, 1u}, {msg_b, 2u}, {msg_a, 3u}, {msg_b, 4u}, {msg_a, 5u}}) {
        ASSERT_EQ(sup_post_message(m, id, param), 0);
    }
    // Only the message matching both id and parameter goes: five become four, and two with msg_a
    // remain, those with 1 and 5.
    sup_undo_message(m, msg_a, 3);
    EXPECT_EQ(sup_peek_message_count(m), 4);
    EXPECT_EQ(sup_peek_message_count_id(m, msg_a), 2);
    // The wildcard takes the remaining msg_a entries, leaving 2 and 4 in their old order.
    sup_undo_message(m, msg_a, SUP_ANY_PARAM);
    EXPECT_EQ(sup_peek_message_count(m), 2);
    EXPECT_EQ(sup_peek_message_count_id(m, msg_a), 0);
    recorder<0>().open_gate();
    ASSERT_TRUE(recorder<0>().wait_for(3));
    ASSERT_TRUE(eventually([] { return pool_tokens() == 60; }));
    auto got = recorder<0>().got();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].param, 2u);
    EXPECT_EQ(got[2].param, 4u);
    sup_destroy_module(m);
}

TEST_F(Supervisor, DispatcherWokenForARemovedMessageCarriesOn)
{
    const uint32_t m = start(handler<0>, MODULE_MODE_K7_MUTEX, "sup_k7");
    // Holding the mutex stops the dispatcher between waking up and taking the message from the
    // queue.
    sup_k7mutex_lock();
    ASSERT_EQ(sup_post_message(m, msg_a, 7), 0);
    // The dispatcher has taken the token and waits for the K7 mutex.
    ASSERT_TRUE(eventually([&] { return sup_sem_getvalue(&sup_tasks[m].tinfo->pending) == 0; }));
    // The message vanishes after its wake-up was used, so the dispatcher will find an empty queue
    // once the mutex is free.
    sup_undo_message(m, msg_a, SUP_ANY_PARAM);
    sup_k7mutex_unlock();
    ASSERT_TRUE(
        eventually([&] { return logged("POS_U", "No more message " + std::to_string(m)); }));
    // A new message shows that the dispatcher went back to waiting instead of ending, and that the
    // removed 7 was never delivered.
    ASSERT_EQ(sup_post_message(m, msg_b, 8), 0);
    ASSERT_TRUE(recorder<0>().wait_for(1));
    EXPECT_EQ(recorder<0>().got().at(0).param, 8u);
    ASSERT_TRUE(eventually([] { return pool_tokens() == 60; }));
    sup_destroy_module(m);
}

TEST_F(Supervisor, HostedCountsAndStop)
{
    const uint32_t host = start(nullptr, MODULE_MODE_THREAD, "sup_host");
    const uint32_t h1 =
        start(handler<0>, MODULE_MODE_HOSTED, "h1", reinterpret_cast<intptr_t>(&host));
    const uint32_t h2 =
        start(handler<1>, MODULE_MODE_HOSTED, "h2", reinterpret_cast<intptr_t>(&host));
    // Blocks the thread that both hosted modules share, so messages for h2 stay queued as well.
    recorder<0>().close_gate();
    ASSERT_EQ(sup_post_message(h1, 1, 0), 0);
    ASSERT_TRUE(recorder<0>().wait_for(1));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sup_post_message(h1, msg_a, 0), 0);
    ASSERT_EQ(sup_post_message(h2, msg_a, 0), 0);
    ASSERT_EQ(sup_post_message(h2, msg_b, 0), 0);
    EXPECT_EQ(sup_peek_message_count(h1), 3);
    EXPECT_EQ(sup_peek_message_count(h2), 2);
    EXPECT_EQ(sup_peek_message_count_id(h2, msg_b), 1);
    // The host's queue holds the messages of both modules, 3 + 2 = 5. Of these, four carry msg_a:
    // three for h1 and one for h2.
    EXPECT_EQ(sup_peek_message_count(host), 5);
    EXPECT_EQ(sup_peek_message_count_id(host, msg_a), 4);

    sup_stop_module(h1); // hosted: no queue of its own
    EXPECT_EQ(sup_peek_message_count(host), 5);
    const int before = pool_tokens();
    sup_stop_module(host);
    // Stopping the host discards the five queued messages and returns their tokens; the one inside
    // the handler keeps its own until the gate opens.
    EXPECT_EQ(pool_tokens(), before + 5);
    EXPECT_EQ(sup_peek_message_count(host), 0);
    recorder<0>().open_gate();
    ASSERT_TRUE(eventually([] { return pool_tokens() == 60; }));
    // Leaves time for a message that wrongly survived the stop to show up before the counts are
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder<0>().got().size(), 1u);
    EXPECT_TRUE(recorder<1>().got().empty());
    sup_destroy_module(h1);
    sup_destroy_module(h2);
    sup_destroy_module(host);
}

TEST_F(Supervisor, SlotsAreReusedAndStacksHaveAFloor)
{
    const uint32_t a = start(handler<0>, MODULE_MODE_THREAD, "sup_a", 40, 0);
    const uint32_t b = start(handler<1>, MODULE_MODE_THREAD, "sup_b", 40, 20000);
    // A stack below the dispatcher's least is raised to it (and the thread layer's floor).
    EXPECT_GE(sup_tasks[a].tinfo->thread_record.stack_size, uint32_t{SUP_TASK_STACK_SIZE});
    EXPECT_EQ(sup_tasks[b].tinfo->thread_record.stack_size, 20000u);
    const uint32_t count = sup_tasks_count;
    sup_destroy_module(a);
    EXPECT_EQ(sup_tasks_count, count - 1);
    const uint32_t c = start(handler<0>, MODULE_MODE_THREAD, "sup_c");
    // Module b still runs, so the freed slot of a is the one that must be handed out again.
    EXPECT_EQ(c, a);
    sup_destroy_module(b);
    sup_destroy_module(c);
}

TEST_F(Supervisor, InitModulesStartsADescriptorTable)
{
    // The table refers to these by address. The host has to come first, because the later entries
    // find it through the id that starting it stores in host_id.
    static uint32_t host_id, h1_id, h2_id;
    const SUP_MODULE_DESC table[] = {
        {20, nullptr, MODULE_MODE_K7_MUTEX, &host_id, "sup_stack"},
        {reinterpret_cast<intptr_t>(&host_id), handler<0>, MODULE_MODE_HOSTED, &h1_id, "h1"},
        {reinterpret_cast<intptr_t>(&host_id), handler<1>, MODULE_MODE_HOSTED, &h2_id, "h2"},
    };
    // An empty table is accepted and starts nothing.
    EXPECT_EQ(sup_init_modules(table, 0), 0);
    ASSERT_EQ(sup_init_modules(table, 3), 0);
    EXPECT_EQ(sup_tasks[h1_id].host, host_id);
    ASSERT_EQ(sup_post_message(h2_id, msg_a, 5), 0);
    ASSERT_TRUE(recorder<1>().wait_for(1));
    EXPECT_TRUE(recorder<1>().got()[0].k7);
    sup_send_message_now(h1_id, msg_b, 6); // on this thread, without the lock
    // No wait is needed: the handler has already run when the direct send returns.
    auto now = recorder<0>().got();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_FALSE(now[0].k7);
    sup_destroy_module(h1_id);
    sup_destroy_module(h2_id);
    sup_destroy_module(host_id);
}

std::atomic<int> body_messages{0};
std::atomic<uint32_t> body_sum{0};

// Takes its messages itself instead of being called for each one, and returns on msg_b, which ends
// the thread.
void body(uint32_t module)
{
    for (;;) {
        uint32_t msg = 0, param = 0;
        sup_get_message(module, &msg, &param);
        if (msg == msg_b)
            return;
        // Appending a decimal digit records the order: 1, 2, 3 gives 1, then 12, then 123, where a
        // plain sum would hide a swap.
        body_sum = body_sum * 10 + param;
        ++body_messages;
    }
}

TEST_F(Supervisor, ThreadBodyModuleTakesItsMessages)
{
    const uint32_t m = start(SUP_MODULE_BODY(body), MODULE_MODE_J5, "sup_j5");
    EXPECT_NE(sup_get_thread_handle(m), nullptr);
    // An id beyond the table yields null here and not a fatal error.
    EXPECT_EQ(sup_get_thread_handle(40), nullptr);
    for (uint32_t p : {1u, 2u, 3u})
        ASSERT_EQ(sup_post_message(m, msg_a, p), 0);
    ASSERT_EQ(sup_post_message(m, msg_b, 0), 0);
    ASSERT_TRUE(eventually([] { return pool_tokens() == 60; }));
    EXPECT_EQ(body_messages.load(), 3);
    EXPECT_EQ(body_sum.load(), 123u);
    // A mode-2 module cannot be destroyed: its slot stays for the process, but its ended body's
    // thread is joined.
    EXPECT_EQ(sup_thread_delete(sup_get_thread_handle(m)), 0);
}

TEST_F(Supervisor, K7OwnershipIsPerThread)
{
    // The main thread and plain system threads have no platform record.
    EXPECT_EQ(sup_k7mutex_is_taken(), 0);
    // Starts at -1, so the check also fails if the thread never stored an answer.
    std::atomic<int> other{-1};
    std::thread([&] { other = sup_k7mutex_is_taken(); }).join();
    EXPECT_EQ(other.load(), 0);

    sup_k7mutex_lock();
    EXPECT_EQ(sup_k7mutex_is_taken(), 1);
    std::thread([&] { other = sup_k7mutex_is_taken(); }).join();
    EXPECT_EQ(other.load(), 0);
    // A platform thread (a mode-1 dispatcher) is not the holder either.
    const uint32_t m = start(handler<0>, MODULE_MODE_THREAD, "sup_probe");
    ASSERT_EQ(sup_post_message(m, msg_a, 0), 0);
    ASSERT_TRUE(recorder<0>().wait_for(1));
    // The handler runs while this thread holds the mutex, which shows that a dispatcher of this
    // mode does not wait for it.
    EXPECT_FALSE(recorder<0>().got()[0].k7);
    sup_k7mutex_unlock();
    EXPECT_EQ(sup_k7mutex_is_taken(), 0);
    ASSERT_TRUE(eventually([] { return pool_tokens() == 60; }));
    sup_destroy_module(m);
}

TEST_F(Supervisor, ContractViolationsAreFatal)
{
    // A fork copies only the calling thread, and the fixture already has platform threads running,
    // so these tests need a fresh process.
    testing_board::death_tests_in_a_new_process();
    // sup_post_message merely refuses 32, but counting its messages is treated as a programming
    // error.
    EXPECT_DEATH(sup_peek_message_count(32), "");
    EXPECT_DEATH(sup_destroy_module(31), "");
    // A module with a handler has its messages taken by its dispatcher, so fetching them by hand
    // is fatal.
    EXPECT_DEATH(
        {
            const uint32_t m = start(handler<0>, MODULE_MODE_K7_MUTEX, "sup_k7");
            uint32_t msg = 0;
            uint32_t param = 0;
            sup_get_message(m, &msg, &param);
        },
        "");
}

} // namespace
} // namespace supervisor_test
