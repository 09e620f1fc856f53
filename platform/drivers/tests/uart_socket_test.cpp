/*
 * Runs the serial line API over sockets instead of a tty: a listening TCP line, an outgoing TCP
 * client, a UNIX stream client and the demux client. In each test the line under test is one end
 * and a plain socket opened by the test is the other, so bytes can be checked in both directions.
 * Reads that have to block run in a std::async task while the test thread connects, sends or stops
 * the line. The reader's result is collected before the line is closed, because the task uses the
 * same sup_uart object.
 */
#include "ozl/sup_uart.h"
#include "ozl/sup_uart_backends.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;

// A free TCP port on loopback (asked from the kernel, then released).
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero, which makes the kernel choose a free one; getsockname then
    // reads the choice back into the same structure.
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Returns a connected descriptor that the caller must close, or -1 when nobody listens on the
// port, so that a caller can try again.
int tcp_connect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Does one partial read and returns just the bytes that arrived: len goes in as the capacity and
// comes back as the count. Any nonzero result becomes "<end>", which the stop tests compare
// against.
std::string read_some(sup_uart *line, uint32_t size = 64)
{
    std::string buf(size, '\0');
    uint32_t len = size;
    if (sup_uart_Read_partial(line, buf.data(), &len) != 0)
        return "<end>";
    buf.resize(len);
    return buf;
}

// Makes a single recv call, which suits the few bytes the tests send. An empty string stands for
// both a closed connection and an error.
std::string recv_some(int fd)
{
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The process id and a random number keep test runs on the same machine from meeting on one path
// or abstract name.
std::string unique_name(const char *stem)
{
    std::random_device rd;
    return std::string(stem) + "-" + std::to_string(getpid()) + "-" + std::to_string(rd());
}

// A UNIX stream listener on a path or, for "@name", on the abstract name.
class UnixPeer
{
  public:
    // Binds and listens at once, so a line can connect as soon as the constructor returns, even
    // before accept_one is called. Throws when the name cannot be bound.
    explicit UnixPeer(const std::string &name)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, name.data(), name.size());
        socklen_t len = sizeof addr;
        // An abstract name starts with a zero byte, and every byte inside the given length belongs
        // to it. For "@abc" the length is the offset of sun_path plus 4: the zero byte and three
        // letters. Passing the full structure size would bind a different name, padded with zeros.
        if (name[0] == '@') {
            addr.sun_path[0] = '\0';
            len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        }
        if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(fd_, 4) != 0)
            throw std::runtime_error("cannot listen on " + name);
    }
    ~UnixPeer() { close(fd_); }
    // Blocks until a line connects. The returned descriptor belongs to the caller; the listener
    // stays open for the next connection.
    int accept_one() { return accept(fd_, nullptr, nullptr); }

  private:
    int fd_;
};

TEST(UartTcp, ListensOnLoopbackAndDropsWritesWithoutClient)
{
    const int port = free_port();
    sup_uart line;
    ASSERT_EQ(sup_uart_Init(&line, ("tcp:" + std::to_string(port)).c_str(), 0, 0), 0);
    EXPECT_EQ(line.kind & SUP_UART_KIND_SOCKET, SUP_UART_KIND_SOCKET);
    // Opening without the flag does not wait for a client, so there is a listening socket but no
    // connection yet.
    EXPECT_EQ(line.fd, -1);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(getsockname(line.fd_listen, reinterpret_cast<sockaddr *>(&bound), &len), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);

    // No client: the bytes are dropped and counted as sent.
    EXPECT_EQ(sup_uart_Send(&line, "lost", 4), 0);
    // The settings have no effect on a socket line.
    EXPECT_EQ(sup_uart_Change_Speed(&line, 4), 0);
    EXPECT_EQ(sup_uart_Change_Parity(&line, 9), 0);
    EXPECT_EQ(sup_uart_Flush(&line, SUP_UART_FLUSH_ALL), 0);

    int client = tcp_connect(port);
    ASSERT_GE(client, 0);
    // The waiting client is accepted by the next write.
    EXPECT_EQ(sup_uart_Send(&line, "hello", 5), 0);
    EXPECT_EQ(recv_some(client), "hello");
    close(client);
    EXPECT_EQ(sup_uart_close(&line), 0);
}

TEST(UartTcp, ReaderSurvivesAClientReconnect)
{
    const int port = free_port();
    sup_uart line;
    ASSERT_EQ(sup_uart_Init(&line, ("tcp:" + std::to_string(port)).c_str(), 0, 0), 0);
    auto first = std::async(std::launch::async, [&] { return read_some(&line); });
    // The timeout shows that the read is blocked with no client present, rather than returning an
    // error or an empty result.
    EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);

    int client = tcp_connect(port);
    ASSERT_GE(client, 0);
    ASSERT_EQ(send(client, "one", 3, 0), 3);
    // The first read has finished before the client closes, so the end of this connection is left
    // for the second read to find.
    EXPECT_EQ(first.get(), "one");
    close(client);

    // The read that waits when the client went away continues with the next one.
    auto second = std::async(std::launch::async, [&] { return read_some(&line); });
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    client = tcp_connect(port);
    ASSERT_GE(client, 0);
    ASSERT_EQ(send(client, "two", 3, 0), 3);
    EXPECT_EQ(second.get(), "two");
    // The write goes to the connection the reader accepted, so the new client serves both
    // directions.
    EXPECT_EQ(sup_uart_Send(&line, "back", 4), 0);
    EXPECT_EQ(recv_some(client), "back");
    close(client);

    // A stop wakes the reader blocked in accept.
    auto third = std::async(std::launch::async, [&] { return read_some(&line); });
    EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(sup_uart_Stop_UART(&line), 0);
    ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(third.get(), "<end>");
    EXPECT_EQ(sup_uart_close(&line), 0);
}

// With SUP_UART_FLAG_RTSCTS the open itself blocks until a client connects, so it has to run in a
// task while this thread plays the client.
TEST(UartTcp, FlagWaitsForTheFirstClientAndGathersItsBurst)
{
    const int port = free_port();
    std::atomic<bool> opened{false};
    sup_uart line;
    auto open = std::async(std::launch::async, [&] {
        int ret =
            sup_uart_Init(&line, ("tcp:" + std::to_string(port)).c_str(), 0, SUP_UART_FLAG_RTSCTS);
        opened = true;
        return ret;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(opened);
    int client = -1;
    // The listener is created in the other thread and may not exist yet, so a refused connect is
    // tried again: up to 50 times, 20 ms apart, about one second of waiting.
    for (int i = 0; i < 50 && client < 0; ++i) {
        client = tcp_connect(port);
        if (client < 0)
            std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(client, 0);
    ASSERT_EQ(open.get(), 0);
    // Unlike an open without the flag, the line already holds its client's descriptor here.
    EXPECT_GE(line.fd, 0);
    ASSERT_EQ(send(client, "abc", 3, 0), 3);
    EXPECT_EQ(read_some(&line), "abc");
    close(client);
    EXPECT_EQ(sup_uart_close(&line), 0);
}

TEST(UartTcp, LineWaitingForItsPeerGathersTheFirstBurst)
{
    const int port = free_port();
    sup_uart line;
    ASSERT_EQ(sup_uart_Init(&line, ("tcp:" + std::to_string(port)).c_str(), 0, 0), 0);
    // The open did not wait for a client, so this read has to accept one first and then collect
    // what it sends.
    auto reader = std::async(std::launch::async, [&] {
        char buf[16];
        uint32_t len = sizeof buf;
        int ret = sup_uart_Read_partial_timeout(&line, buf, &len, 200000);
        return ret == 0 ? std::string(buf, len) : "<error>";
    });
    // This succeeds whether or not the reader has reached its accept, since the kernel completes
    // connections to a listening socket by itself.
    int client = tcp_connect(port);
    ASSERT_GE(client, 0);
    ASSERT_EQ(send(client, "a", 1, 0), 1);
    // The pause splits the burst in two. A read that returned on the first byte would give "a";
    // the expected "abcd" needs it to go on collecting after that byte.
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(send(client, "bcd", 3, 0), 3);
    EXPECT_EQ(reader.get(), "abcd");
    close(client);
    EXPECT_EQ(sup_uart_close(&line), 0);
}

TEST(UartTcp, ListenAddressSetting)
{
    // The bound address is in host byte order, like the INADDR constants, and is compared after
    // ntohl. It is not looked at for the refused address.
    struct Case {
        const char *address;
        int result;
        uint32_t bound;
    };
    for (const Case &c : {Case{"0.0.0.0", 0, INADDR_ANY}, Case{"127.0.0.1", 0, INADDR_LOOPBACK},
                          Case{"not-an-address", EINVAL, 0}}) {
        // The variable has to be set before the open, which picks the listening address.
        setenv(POS_TCP_LISTEN_ADDRESS_ENV, c.address, 1);
        sup_uart line;
        const int ret = sup_uart_Init(&line, ("tcp:" + std::to_string(free_port())).c_str(), 0, 0);
        EXPECT_EQ(ret, c.result) << c.address;
        if (ret == 0) {
            sockaddr_in bound{};
            socklen_t len = sizeof bound;
            ASSERT_EQ(getsockname(line.fd_listen, reinterpret_cast<sockaddr *>(&bound), &len), 0);
            EXPECT_EQ(ntohl(bound.sin_addr.s_addr), c.bound) << c.address;
            EXPECT_EQ(sup_uart_close(&line), 0);
        }
    }
    // Later tests in this process expect the default loopback address again.
    unsetenv(POS_TCP_LISTEN_ADDRESS_ENV);
}

TEST(UartTcp, PortInUseIsRefused)
{
    const int port = free_port();
    sup_uart first, second;
    ASSERT_EQ(sup_uart_Init(&first, ("tcp:" + std::to_string(port)).c_str(), 0, 0), 0);
    // The first line still holds the port. The refused second line was never opened, so only the
    // first is closed.
    EXPECT_EQ(sup_uart_Init(&second, ("tcp:" + std::to_string(port)).c_str(), 0, 0), EADDRINUSE);
    EXPECT_EQ(sup_uart_close(&first), 0);
}

TEST(UartTcpClient, ConnectsToItsPeerAndRefusesBadNames)
{
    const int port = free_port();
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 1), 0);

    sup_uart line;
    // The back end is called directly here, without sup_uart_Init, so the test prepares the
    // structure itself and marks it as having no descriptor.
    memset(&line, 0, sizeof line);
    line.fd = -1;
    const std::string name = "tcpout:127.0.0.1:" + std::to_string(port);
    // The listening server lets this connect complete before accept is called, which is why one
    // thread can play both ends.
    ASSERT_EQ(pos_open_tcp_client(&line, name.c_str(), 0), 0);
    EXPECT_EQ(line.magic, SUP_UART_MAGIC);
    int peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(sup_uart_Send(&line, "out", 3), 0);
    EXPECT_EQ(recv_some(peer), "out");
    ASSERT_EQ(send(peer, "in", 2, 0), 2);
    EXPECT_EQ(read_some(&line), "in");

    // A lost connection is made again with a fresh socket.
    close(peer);
    // The old peer is already closed, so this read meets the end of the connection and has to
    // connect again. The server socket is still listening, and the accept below returns once the
    // line has done so.
    auto reader = std::async(std::launch::async, [&] { return read_some(&line); });
    peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(send(peer, "again", 5, 0), 5);
    EXPECT_EQ(reader.get(), "again");
    close(peer);
    EXPECT_EQ(sup_uart_close(&line), 0);
    close(server);

    sup_uart bad;
    memset(&bad, 0, sizeof bad);
    // The first name has no port and the second has 300 where a byte is needed. The third is well
    // formed, but its server has just been closed, so it fails with ECONNREFUSED instead of
    // EINVAL.
    EXPECT_EQ(pos_open_tcp_client(&bad, "tcpout:nowhere", 0), EINVAL);
    EXPECT_EQ(pos_open_tcp_client(&bad, "tcpout:300.1.1.1:5", 0), EINVAL);
    EXPECT_EQ(pos_open_tcp_client(&bad, name.c_str(), 0), ECONNREFUSED);
}

TEST(UartUnix, PathLineReachesItsPeerOnceItAppears)
{
    const std::string path = "/tmp/" + unique_name("uart-unix") + ".sock";
    sup_uart line;
    // The open succeeds although nothing exists at the path yet; the connection is left to later
    // calls.
    ASSERT_EQ(sup_uart_Init(&line, ("unix:" + path).c_str(), 0, 0), 0);
    EXPECT_EQ(line.fd, -1);
    EXPECT_EQ(sup_uart_Send(&line, "lost", 4), 0); // no peer: dropped

    auto reader = std::async(std::launch::async, [&] { return read_some(&line); });
    // Gives the reader time to start waiting before the path appears, so the line has to find its
    // peer while the read is in progress.
    std::this_thread::sleep_for(100ms);
    {
        UnixPeer peer(path);
        int conn = peer.accept_one();
        ASSERT_GE(conn, 0);
        ASSERT_EQ(send(conn, "hi", 2, 0), 2);
        EXPECT_EQ(reader.get(), "hi");
        EXPECT_EQ(sup_uart_Send(&line, "yo", 2), 0);
        EXPECT_EQ(recv_some(conn), "yo");
        close(conn);
    }
    // Closing a UNIX socket leaves its file in place, so the path is removed separately.
    unlink(path.c_str());
    EXPECT_EQ(sup_uart_close(&line), 0);
}

TEST(UartUnix, AbstractNameReachesTheAbstractSocket)
{
    const std::string name = "@" + unique_name("uart-abstract");
    UnixPeer peer(name);
    sup_uart line;
    ASSERT_EQ(sup_uart_Init(&line, ("unix:" + name).c_str(), 0, 0), 0);
    // The peer was listening before the open, so the line is connected at once, unlike the path
    // test above.
    EXPECT_GE(line.fd, 0);
    int conn = peer.accept_one();
    ASSERT_GE(conn, 0);
    EXPECT_EQ(sup_uart_Send(&line, "ping", 4), 0);
    EXPECT_EQ(recv_some(conn), "ping");

    // The peer restarts: the line connects again by itself.
    close(conn);
    auto reader = std::async(std::launch::async, [&] { return read_some(&line); });
    conn = peer.accept_one();
    ASSERT_GE(conn, 0);
    ASSERT_EQ(send(conn, "pong", 4, 0), 4);
    EXPECT_EQ(reader.get(), "pong");
    close(conn);

    // A stop wakes a reader waiting for its peer.
    auto waiting = std::async(std::launch::async, [&] { return read_some(&line); });
    // The listener is still open, but nothing is accepted or sent any more, so the read cannot
    // finish until the stop.
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(sup_uart_Stop_UART(&line), 0);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "<end>");
    EXPECT_EQ(sup_uart_close(&line), 0);
}

TEST(UartDemux, ReconnectsAndReportsConnections)
{
    const std::string name = "@" + unique_name("uart-demux");
    struct Counts {
        // Atomic because the callbacks can run in the reader's thread while the test reads the
        // counts.
        std::atomic<int> up{0}, down{0};
    } counts;
    sup_uart line;
    memset(&line, 0, sizeof line);
    // The callbacks are the connected one, the disconnected one and their shared context. They are
    // set after the memset, which would erase them, and before the open.
    line.status = {[](sup_uart *, void *c) { ++static_cast<Counts *>(c)->up; },
                   [](sup_uart *, void *c) { ++static_cast<Counts *>(c)->down; }, &counts};
    // This back end reports errors as negative numbers, whereas pos_open_tcp_client returns them
    // positive.
    EXPECT_EQ(pos_btgpsdemux_open(nullptr, name.c_str()), -EINVAL);
    EXPECT_EQ(pos_btgpsdemux_open(&line, nullptr), -EINVAL);
    ASSERT_EQ(pos_btgpsdemux_open(&line, name.c_str()), 0);
    EXPECT_EQ(line.magic, SUP_UART_MAGIC);
    // Opening succeeds without a peer and reports no connection; the first read brings it up.
    EXPECT_EQ(line.fd, -1);
    EXPECT_EQ(counts.up, 0);

    auto reader = std::async(std::launch::async, [&] { return read_some(&line); });
    std::this_thread::sleep_for(100ms);
    UnixPeer peer(name);
    int conn = peer.accept_one();
    ASSERT_GE(conn, 0);
    ASSERT_EQ(send(conn, "gps", 3, 0), 3);
    EXPECT_EQ(reader.get(), "gps");
    EXPECT_EQ(counts.up, 1);
    EXPECT_EQ(counts.down, 0);

    close(conn);
    auto again = std::async(std::launch::async, [&] { return read_some(&line); });
    conn = peer.accept_one();
    ASSERT_GE(conn, 0);
    ASSERT_EQ(send(conn, "fix", 3, 0), 3);
    EXPECT_EQ(again.get(), "fix");
    // Two connections were made and one was lost: the first reader raised up to 1, and the second
    // found the closed connection, raised down to 1 and connected again.
    EXPECT_EQ(counts.up, 2);
    EXPECT_EQ(counts.down, 1);
    EXPECT_EQ(sup_uart_Send(&line, "ack", 3), 0);
    EXPECT_EQ(recv_some(conn), "ack");
    close(conn);
    EXPECT_EQ(sup_uart_Stop_UART(&line), 0);
    EXPECT_EQ(sup_uart_close(&line), 0);
}

} // namespace
