/*
 * Runs the UART calls against pseudo terminals and one loopback TCP line, with the test playing
 * the far end. A receiving test opens a line, gives it a buffer and a callback, starts reception,
 * writes from the far end and waits on what the callback stored; it then stops the line before
 * closing it. Callbacks run on a receive thread, so shared results sit behind a lock, an atomic or
 * a promise. The K7 tests look at whether that thread takes the mutex around a callback and gives
 * it back when stopped.
 */
#include "ozl/uart.h"

#include "ozl/sup_uart_backends.h"
#include "ozl/supervis.h"

#include "platform_threads.h"
#include "pseudo_terminal.h"
#include "emulator.h"
#include "fresh_process.h"
#include "supervisor_once.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using testing_drivers::PseudoTerminal;

void start_platform()
{
    testing_drivers::start_platform_threads();
    supervisor_test::init_supervisor_once();
}

// What the receive threads handed over, with a way to wait for it.
struct Received {
    // Guards the fields below, which the receive thread writes while the test waits.
    std::mutex lock;
    std::condition_variable changed;
    std::string bytes;
    int calls = 0;
    bool k7_held = false;

    // The size is the total since the last clear(), not the number of new bytes; false means the
    // timeout passed first.
    bool wait_for(size_t size, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, timeout, [&] { return bytes.size() >= size; });
    }
    // Leaves k7_held alone: it keeps the value from the latest callback.
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        bytes.clear();
        calls = 0;
    }
};

// The receive thread flushes its line when it starts: writes a marker until one comes
// through, then forgets the markers.
bool wait_until_receiving(const PseudoTerminal &pty, Received &received)
{
    for (int i = 0; i < 100; ++i) {
        if (write(pty.master(), "~", 1) != 1)
            return false;
        if (received.wait_for(1, 50ms)) {
            // Several markers may be on their way by now. They get time to arrive before the
            // clear, or a late "~" would count among the test's own bytes.
            std::this_thread::sleep_for(50ms);
            received.clear();
            return true;
        }
    }
    return false;
}

void record(int, uint8_t *buffer, uint32_t count, void *arg)
{
    auto *r = static_cast<Received *>(arg);
    std::lock_guard<std::mutex> guard(r->lock);
    r->bytes.append(reinterpret_cast<char *>(buffer), count);
    ++r->calls;
    // This asks about the calling thread: the K7 flag test expects false here while another thread
    // holds the mutex.
    r->k7_held = sup_k7mutex_is_taken() != 0;
    r->changed.notify_all();
}

class UartTask : public ::testing::Test
{
  protected:
    void SetUp() override { start_platform(); }
    const testing_board::BoardTree &board() { return testing_drivers::platform_board(); }
};

TEST_F(UartTask, HandsOutTheLowestFreeIds)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    PseudoTerminal ptys[4] = {PseudoTerminal(board()), PseudoTerminal(board()),
                              PseudoTerminal(board()), PseudoTerminal(board())};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(UART_Init(ptys[i].name(), 9, 0), i);
    // Emptied first, so that the check below sees only what the fifth open logs: running out of
    // ids is refused silently, unlike a device that cannot be opened.
    testing_drivers::clear_log();
    PseudoTerminal fifth(board());
    EXPECT_EQ(UART_Init(fifth.name(), 9, 0), -1);
    EXPECT_TRUE(testing_drivers::logged("POS").empty());

    EXPECT_EQ(UART_Close(1), 0);
    // Id 1 is the only gap among 0 to 3, so the line that was refused before now gets it.
    EXPECT_EQ(UART_Init(fifth.name(), 9, 0), 1);

    // A failed open is logged and leaves its id free.
    EXPECT_EQ(UART_Close(2), 0);
    EXPECT_EQ(UART_Init("/dev/no-such-line", 9, 0), -1);
    const auto pos = testing_drivers::logged("POS");
    EXPECT_NE(std::find(pos.begin(), pos.end(), "Unable to init device /dev/no-such-line\n"),
              pos.end());
    EXPECT_EQ(UART_Init(ptys[2].name(), 9, 0), 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(UART_Close(i), 0);
}

TEST_F(UartTask, OneByteBufferDeliversEveryByteInOrderThenStopsForGood)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    PseudoTerminal pty(board());
    const int id = UART_Init(pty.name(), 9, UART_FLAG_NO_K7);
    ASSERT_GE(id, 0);
    Received received;
    // With room for one byte, each callback can carry only one, so the eight bytes below must make
    // eight calls.
    uint8_t buffer[1];
    EXPECT_EQ(UART_Create_Task2(id, 5, buffer, 1, record, &received), 1);
    // A line has one receive task at a time: a second request returns 0 and the first task stays
    // in use.
    EXPECT_EQ(UART_Create_Task2(id, 5, buffer, 1, record, &received), 0);
    UART_Start_Receive(id);
    ASSERT_TRUE(wait_until_receiving(pty, received));

    ASSERT_EQ(write(pty.master(), "H4 bytes", 8), 8);
    ASSERT_TRUE(received.wait_for(8));
    EXPECT_EQ(received.bytes, "H4 bytes");
    EXPECT_EQ(received.calls, 8);
    EXPECT_FALSE(received.k7_held);

    UART_Stop_UART(id);
    const int calls = received.calls;
    ASSERT_EQ(write(pty.master(), "late", 4), 4);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(received.calls, calls);
    // A stopped line can get a new receive task.
    EXPECT_EQ(UART_Create_Task2(id, 5, buffer, 1, record, &received), 1);
    // This second task was never started; stopping must end it all the same before the line is
    // closed.
    UART_Stop_UART(id);
    EXPECT_EQ(UART_Close(id), 0);
}

TEST_F(UartTask, PlainCallbackGetsTheChunks)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    PseudoTerminal pty(board());
    const int id = UART_Init(pty.name(), 9, 0);
    ASSERT_GE(id, 0);
    // The plain callback has no user argument, and a lambda passed as a function pointer cannot
    // capture. A static object can be named inside it without a capture.
    static Received received;
    uint8_t buffer[32];
    ASSERT_EQ(UART_Create_Task(id, 5, buffer, sizeof buffer,
                               [](int uart_id, uint8_t *buf, uint32_t count) {
                                   record(uart_id, buf, count, &received);
                               }),
              1);
    UART_Start_Receive(id);
    ASSERT_TRUE(wait_until_receiving(pty, received));
    ASSERT_EQ(write(pty.master(), "chunk", 5), 5);
    ASSERT_TRUE(received.wait_for(5));
    EXPECT_EQ(received.bytes, "chunk");
    EXPECT_TRUE(received.k7_held); // flags without bit 1: under the K7 mutex

    EXPECT_EQ(UART_Send(id, "reply", 5), 5);
    char out[8];
    ASSERT_EQ(read(pty.master(), out, sizeof out), 5);
    UART_Stop_UART(id);
    EXPECT_EQ(UART_Close(id), 0);
}

// Holds the K7 mutex on a thread of its own until released.
class K7Holder
{
  public:
    // Returns only once the new thread owns the mutex, so a test may count on K7 being taken from
    // the next line on.
    K7Holder()
    {
        thread_ = std::thread([this] {
            sup_k7mutex_lock();
            held_.set_value();
            release_.get_future().wait();
            sup_k7mutex_unlock();
        });
        held_.get_future().wait();
    }
    // Covers a test that leaves early on a failed assertion: destroying a thread that is still
    // joinable would end the process.
    ~K7Holder() { release(); }
    void release()
    {
        // Makes a second release harmless, as after an explicit call the destructor comes here
        // again and setting the promise twice would throw.
        if (thread_.joinable()) {
            release_.set_value();
            thread_.join();
        }
    }

  private:
    std::promise<void> held_, release_;
    std::thread thread_;
};

TEST_F(UartTask, K7FlagDecidesWhetherCallbacksWaitForTheMutex)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    struct Case {
        uint32_t flags;
        bool waits;
    };
    // 3 is binary 11 and 1 is binary 01, so the two cases differ in bit 1 alone, the one that
    // keeps callbacks off the mutex.
    for (const Case &c : {Case{3, false}, Case{1, true}}) {
        PseudoTerminal pty(board());
        const int id = UART_Init(pty.name(), 9, c.flags);
        ASSERT_GE(id, 0);
        Received received;
        uint8_t buffer[16];
        ASSERT_EQ(UART_Create_Task2(id, 5, buffer, sizeof buffer, record, &received), 1);
        UART_Start_Receive(id);
        ASSERT_TRUE(wait_until_receiving(pty, received));

        K7Holder holder;
        ASSERT_EQ(write(pty.master(), "x", 1), 1);
        std::this_thread::sleep_for(200ms);
        {
            std::lock_guard<std::mutex> guard(received.lock);
            EXPECT_EQ(received.calls, c.waits ? 0 : 1) << c.flags;
        }
        holder.release();
        ASSERT_TRUE(received.wait_for(1)) << c.flags;
        // For flags 3 the callback already ran while the holder had K7, and for flags 1 it ran
        // after the release, with the mutex taken by the receive thread itself.
        EXPECT_EQ(received.k7_held, c.waits) << c.flags;
        UART_Stop_UART(id);
        EXPECT_EQ(UART_Close(id), 0);
    }
}

TEST_F(UartTask, StopWaitsForACallbackHoldingK7AndNeverCancelsIt)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    PseudoTerminal pty(board());
    const int id = UART_Init(pty.name(), 9, 1);
    ASSERT_GE(id, 0);
    struct Gate {
        std::promise<void> entered, open;
        // Initialised from open, which therefore has to be declared before it.
        std::shared_future<void> opened{open.get_future().share()};
        std::atomic<int> calls{0};
        std::atomic<bool> returned{false};
    } gate;
    uint8_t buffer[4];
    ASSERT_EQ(UART_Create_Task2(
                  id, 5, buffer, sizeof buffer,
                  [](int, uint8_t *buf, uint32_t, void *arg) {
                      auto *g = static_cast<Gate *>(arg);
                      // Only the first "a" blocks. The byte is sent repeatedly, and a later one
                      // must pass straight through, since fulfilling entered twice would throw.
                      if (buf[0] == 'a' && g->calls++ == 0) {
                          g->entered.set_value();
                          g->opened.wait();
                          g->returned = true;
                      }
                  },
                  &gate),
              1);
    UART_Start_Receive(id);
    // Until the thread is past its start-up flush, the byte may be flushed: repeat it.
    auto entered = gate.entered.get_future();
    do
        ASSERT_EQ(write(pty.master(), "a", 1), 1);
    while (entered.wait_for(50ms) !=
           std::future_status::ready); // the receive thread now holds K7 inside its callback

    // Stopping is expected to block until the gate opens, so it runs on a thread of its own and
    // leaves this one free to open it.
    auto stop = std::async(std::launch::async, [&] { UART_Stop_UART(id); });
    EXPECT_EQ(stop.wait_for(200ms), std::future_status::timeout);
    gate.open.set_value();
    ASSERT_EQ(stop.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(gate.returned); // the blocked callback was let finish
    // The callback ended normally, so K7 is free again.
    sup_k7mutex_lock();
    sup_k7mutex_unlock();
    EXPECT_EQ(UART_Close(id), 0);
}

TEST_F(UartTask, SocketLineStopsWithoutCancellingItsReader)
{
    // Finds a free port: binding to port 0 lets the system choose one, getsockname reads it back,
    // and closing the probe frees it for the line.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len);
    close(probe);

    // The port is stored in network byte order, so it is converted first; port 40000 gives
    // "tcp:40000".
    const std::string name = "tcp:" + std::to_string(ntohs(addr.sin_port));
    const int id = UART_Init(name.c_str(), 9, 0);
    ASSERT_GE(id, 0);
    Received received;
    uint8_t buffer[16];
    ASSERT_EQ(UART_Create_Task2(id, 5, buffer, sizeof buffer, record, &received), 1);
    UART_Start_Receive(id);

    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(send(client, "tcp", 3, 0), 3);
    ASSERT_TRUE(received.wait_for(3));
    EXPECT_EQ(received.bytes, "tcp");
    EXPECT_TRUE(received.k7_held);

    // The client stays connected and silent, so the reader has no data or hang-up to wake it and
    // the stop itself must end the wait.
    auto stop = std::async(std::launch::async, [&] { UART_Stop_UART(id); });
    ASSERT_EQ(stop.wait_for(5s), std::future_status::ready);
    close(client);
    EXPECT_EQ(UART_Close(id), 0);
}

TEST_F(UartTask, StopBeforeStartEndsTheSuspendedThread)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    PseudoTerminal pty(board());
    const int id = UART_Init(pty.name(), 9, 0);
    ASSERT_GE(id, 0);
    Received received;
    uint8_t buffer[4];
    ASSERT_EQ(UART_Create_Task2(id, 5, buffer, sizeof buffer, record, &received), 1);
    // The thread waits for UART_Start_Receive, which never comes here. Stop must wake it to let it
    // end; the 5 s limit turns a hang into a failure.
    auto stop = std::async(std::launch::async, [&] { UART_Stop_UART(id); });
    ASSERT_EQ(stop.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(received.calls, 0);
    EXPECT_EQ(UART_Close(id), 0);
}

TEST_F(UartTask, SettingsReadsAndVectors)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    PseudoTerminal pty(board());
    const int id = UART_Init(pty.name(), 9, 0);
    ASSERT_GE(id, 0);
    // The speed is passed as an index, 13 standing for 460800 baud, and is read back from the
    // terminal itself.
    UART_Change_Speed(id, 13);
    EXPECT_NE(pty.stty().find("speed 460800 baud"), std::string::npos);
    UART_Change_StopBitsNumber(id, 2);
    EXPECT_TRUE(pty.has_flag("cstopb"));
    UART_Flush(id);
    EXPECT_EQ(UART_RTS_Enable(id, 1), 0);
    EXPECT_TRUE(pty.has_flag("crtscts"));
    EXPECT_EQ(UART_is_sdio(id), 0);

    // The pieces of 2 and 3 bytes go out in array order, and the result is their sum, 5.
    const struct iovec iov[] = {{const_cast<char *>("ab"), 2}, {const_cast<char *>("cde"), 3}};
    EXPECT_EQ(UART_Sendv(id, iov, 2), 5);
    char out[8];
    std::string got;
    while (got.size() < 5) { // the pieces may arrive apart
        ssize_t n = read(pty.master(), out, sizeof out);
        ASSERT_GT(n, 0);
        got.append(out, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "abcde");

    ASSERT_EQ(write(pty.master(), "wxyz", 4), 4);
    // No receive task exists on this line, so nothing competes for the bytes. Success is 0 here,
    // whereas the send calls return a byte count.
    uint32_t len = 4;
    EXPECT_EQ(UART_Read(id, out, &len), 0);
    EXPECT_EQ(std::string(out, 4), "wxyz");
    EXPECT_EQ(UART_Send(id, "x", 0), -1);
    EXPECT_EQ(UART_Close(id), 0);
}

TEST_F(UartTask, ContractViolationsEndTheProcess)
{
    // The platform's threads are already running, and a plain fork would carry over only the
    // calling one.
    testing_board::death_tests_in_a_new_process();
    uint8_t buffer[1];
    // Ids run from 0 to 3, so 4 and -1 are both out of range, while 0 is valid but has no open
    // line in this test.
    EXPECT_DEATH(UART_Send(4, "x", 1), "");
    EXPECT_DEATH(UART_Create_Task2(-1, 5, buffer, 1, record, nullptr), "");
    EXPECT_DEATH(UART_generic_Create_Task2(0), "");
}

TEST_F(UartTask, ContractViolationsOnAnOpenLineEndTheProcess)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    testing_board::death_tests_in_a_new_process();
    PseudoTerminal pty(board());
    const int id = UART_Init(pty.name(), 9, 0);
    ASSERT_GE(id, 0);
    // No receive task was created for this line, so there is nothing to start.
    EXPECT_DEATH(UART_Start_Receive(id), "");
    EXPECT_DEATH(UART_Change_Parity(id, 7), "");
    EXPECT_DEATH(UART_Set_Break(id), "");
    // The deaths happened in child processes, so this process still has its line open and closes
    // it normally.
    EXPECT_EQ(UART_Close(id), 0);
}

} // namespace
