// The peer's end of the link for the tests: a UDP socket on the loopback at the port the
// program sends to, which reads what the program sends (pings skipped unless asked) and sends
// datagrams to the port it receives on; bound to another port or loopback address, a stranger.
// Needs the private network namespace of private_loopback.h.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "qxnetwork/qxnetwork.h"

namespace qxnetwork_testing
{

using Bytes = std::vector<uint8_t>;

/* How long a frame the program sends may take to arrive: the link promises no time, so this is
 * a bound for a loaded machine, as the tests' other waits are. */
constexpr int kFrameWaitMs = 5000;

/* The link's 7-byte header (type, buffer, sequence, u32 LE size) before the command. */
inline Bytes frame(uint8_t type, uint8_t buffer, uint8_t seq, const Bytes &command)
{
    auto size = static_cast<uint32_t>(7 + command.size());
    Bytes d = {type,
               buffer,
               seq,
               uint8_t(size),
               uint8_t(size >> 8),
               uint8_t(size >> 16),
               uint8_t(size >> 24)};
    d.insert(d.end(), command.begin(), command.end());
    return d;
}

class UdpPeer
{
  public:
    /* local_address: a loopback address other than 127.0.0.1, null for that one. */
    UdpPeer(int local_port, int remote_port, const char *local_address = nullptr)
        : remote_port_(remote_port)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(local_port);
        if (local_address != nullptr)
            inet_pton(AF_INET, local_address, &a.sin_addr);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~UdpPeer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    UdpPeer(const UdpPeer &) = delete;
    UdpPeer &operator=(const UdpPeer &) = delete;

    bool bound() const { return bound_; }

    /* The next datagram the program sends; none within timeout_ms. */
    std::optional<Bytes> next(int timeout_ms = kFrameWaitMs, bool skip_pings = true)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            uint8_t buf[QXNETWORK_MAX_DATAGRAM];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return std::nullopt;
            Bytes d(buf, buf + n);
            if (skip_pings && d.size() >= 2 && d[0] == QXNETWORK_FRAME_TYPE_DATA &&
                d[1] == QXNETWORK_PING_BUFFER)
                continue;
            return d;
        }
    }

    void send(const Bytes &d)
    {
        sockaddr_in to = loopback(remote_port_);
        ASSERT_EQ(sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(d.size()));
    }

    /* Acknowledges a frame the program sent. */
    void ack(const Bytes &sent)
    {
        send(frame(QXNETWORK_FRAME_TYPE_ACK, sent[1], sent[2], {sent[2]}));
    }

  private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    int remote_port_;
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace qxnetwork_testing
