/*
 * Plays the host side of a trace link over loopback TCP for the test cases. The HostLink
 * constructor opens the device's line, configures the link, connects and waits until a handshake
 * frame has come through, so a finished object is ready for traffic. Outgoing bytes go straight to
 * the socket; incoming ones collect in pending_, from which next_frame cuts one device frame at a
 * time. Frames that reach the device's handlers are copied into FrameLog objects that outlive the
 * single link, under a lock because the handlers do not run on the test's thread.
 */
#include "host_link.h"

#include "eventually.h"

#include "ozl/supervis.h"
#include "ozl/uart.h"
#include "platform_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tqmx_test
{
namespace
{

FrameLog handshakes;

void on_handshake(uint8_t *frame)
{
    handshakes.add(frame);
}
void on_default(uint8_t *frame)
{
    default_frames().add(frame);
}

// Bytes of a host frame after the start pair, as the assembler counts them.
size_t host_frame_size(const uint8_t *frame)
{
    // In the short form h0, h1, L, the L bytes and the end pair make 5 + L. In the long form L is
    // 0 and X follows, then 256 * X - 1 bytes: X = 2 gives 4 + 511 + 2 = 517. A short frame
    // without payload also has L = 0, but its next byte is the first end byte.
    if (frame[2] == 0 && frame[3] != TQMX_FRAME_END0)
        return 5u + 256u * frame[3];
    return 5u + frame[2];
}

sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

} // namespace

void start_platform()
{
    static std::once_flag once;
    testing_drivers::start_platform_threads();
    std::call_once(once, [] { sup_init(); });
}

int free_port()
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len);
    // Closing the probe frees the port for the line that will listen on it.
    close(probe);
    return ntohs(addr.sin_port);
}

void FrameLog::add(const uint8_t *frame)
{
    std::lock_guard<std::mutex> guard(lock_);
    frames_.emplace_back(frame, frame + host_frame_size(frame));
    changed_.notify_all();
}

bool FrameLog::wait_for(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock_);
    // The count covers everything since the log began or was cleared, so a caller after new frames
    // adds to the size it saw before.
    return changed_.wait_for(guard, timeout, [&] { return frames_.size() >= count; });
}

Bytes FrameLog::at(size_t i)
{
    std::lock_guard<std::mutex> guard(lock_);
    return i < frames_.size() ? frames_[i] : Bytes{};
}

size_t FrameLog::size()
{
    std::lock_guard<std::mutex> guard(lock_);
    return frames_.size();
}

void FrameLog::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    frames_.clear();
}

FrameLog &default_frames()
{
    static FrameLog log;
    return log;
}

Bytes host_frame(uint8_t h0, uint8_t h1, const Bytes &payload)
{
    // Sized once and filled in place: GCC 12 at -O2 wrongly reports an out-of-bounds copy in
    // vector::insert after a vector built from a list.
    Bytes f(payload.size() + 7);
    f[0] = TQMX_FRAME_START0;
    f[1] = TQMX_FRAME_START1;
    f[2] = h0;
    f[3] = h1;
    // One byte holds the length, so this short form carries at most 255 payload bytes.
    f[4] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + 5);
    f[f.size() - 2] = TQMX_FRAME_END0;
    f[f.size() - 1] = TQMX_FRAME_END1;
    return f;
}

HostLink::HostLink()
{
    start_platform();
    const int port = free_port();
    const std::string device = "tcp:" + std::to_string(port);
    uart_id_ = TQMX_Open(device.c_str(), 9);
    if (uart_id_ < 0)
        throw std::runtime_error("cannot open " + device);
    TQMX_Configure(uart_id_, 5, on_default);
    // The header 0xC0, 0x03 sent below spells dispatch id 15: the top two bits of h0 give 3, and
    // h1 shifted left by two gives 12.
    UARTRT_Dispatch_Register(15, on_handshake, "handshake");

    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(port);
    if (connect(socket_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect to " + device);
    // Once a frame came through, the line has its peer and the device's frames reach us.
    const size_t before = handshakes.size();
    send(host_frame(0xC0, 0x03, {}));
    if (!handshakes.wait_for(before + 1))
        throw std::runtime_error("no handshake on " + device);
}

HostLink::~HostLink()
{
    // The line goes with its receive thread, and its id is free for the next case's link.
    UART_Stop_UART(uart_id_);
    UART_Close(uart_id_);
    if (socket_ >= 0)
        close(socket_);
}

void HostLink::send(const Bytes &bytes) const
{
    size_t done = 0;
    while (done < bytes.size()) {
        // A partial write continues from done. MSG_NOSIGNAL turns a closed peer into an error
        // return instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("host send failed");
        done += static_cast<size_t>(n);
    }
}

bool HostLink::fill(std::chrono::milliseconds timeout)
{
    pollfd pfd = {socket_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    uint8_t buffer[4096];
    const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    // One read may bring half a frame or several, so the bytes are only appended here and cut up
    // by next_frame.
    pending_.insert(pending_.end(), buffer, buffer + n);
    return true;
}

// The length of the device frame at the head of pending_, 0 while unknown.
size_t HostLink::frame_length() const
{
    const Bytes &p = pending_;
    if (p.size() < 4)
        return 0;
    size_t kind_at = 2;
    if (p[2] == 0x24)
        kind_at = 6;
    if (p.size() < kind_at + 4)
        return 0;
    const uint8_t kind = p[kind_at];
    size_t body = 0;
    if (kind == 0x02)
        body = 2 + p[kind_at + 1];
    else if (kind == 0x23)
        body = 3 + p[kind_at + 2];
    else if (kind == 0xA2 || kind == 0xA3)
        body = 4 + p[kind_at + 2];
    else if (kind == 0xE9)
        body = 3 + p[kind_at + 2];
    else {
        // These kinds are cut at the first end pair found, which holds only while their content
        // has no such pair.
        for (size_t i = kind_at + 1; i + 1 < p.size(); ++i)
            if (p[i] == TQMX_FRAME_END0 && p[i + 1] == TQMX_FRAME_END1)
                return i + 2;
        return 0;
    }
    // For kind 0x23 at index 2 with a length byte of 15 this is 2 + (3 + 15) + 2 = 22, and 0 is
    // returned until all 22 bytes are there.
    const size_t total = kind_at + body + 2;
    return p.size() >= total ? total : 0;
}

Bytes HostLink::next_frame(std::chrono::milliseconds timeout)
{
    // One deadline covers the whole wait: a partial frame does not extend it, and stays in
    // pending_ for the next call.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pending_.size() >= 2 &&
            (pending_[0] != TQMX_FRAME_START0 || pending_[1] != TQMX_FRAME_START1)) {
            ADD_FAILURE() << "the device stream lost its frame start";
            pending_.clear();
        }
        if (const size_t n = frame_length(); n != 0) {
            Bytes frame(pending_.begin(), pending_.begin() + static_cast<long>(n));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
            return frame;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(left))
            return {};
    }
}

bool wait_logged(const std::string &tag, const std::string &text, std::chrono::milliseconds timeout)
{
    return testing_board::eventually([&] { return was_logged(tag, text); },
                                     static_cast<int>(timeout.count()));
}

} // namespace tqmx_test
