/*
 * Tests the Bluetooth side of the sup_uart calls, which gathers written bytes into whole packets
 * for a controller socket and hands received packets out in pieces. FakeController registers
 * device operations over one end of a socketpair and redirects the opener to them, while the test
 * talks through the other end. The UartBt fixture opens the line on that controller before each
 * case and closes it afterwards. Cases then compare the packets, ioctls, read counts and log lines
 * with what went through the line.
 */
#include "ozl/ozl_dev.h"
#include "ozl/sup_uart.h"
#include "ozl/sup_uart_backends.h"

#include "platform_threads.h"
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr unsigned long kHciDevUp = 0x400448C9;
constexpr unsigned long kHciDevDown = 0x400448CA;
constexpr unsigned long kHciSetRaw = 0x400448DC;
constexpr char kPath[] = "/dev/fake-hci";

// A controller behind the device seam: the line's socket is one end of a packet socketpair,
// the test plays the controller on the other end.
class FakeController
{
  public:
    FakeController()
    {
        // SOCK_SEQPACKET keeps message boundaries, so each write of the driver arrives as one
        // recv. The tests for packets leaving whole depend on this.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends_) != 0)
            throw std::runtime_error("no socketpair");
        // The opener below captures nothing and finds its controller through instance(), so this
        // must be set before a line is opened, and only one controller can be in use at a time.
        instance() = this;
        ozl_dev_register(kPath, &ops_, this);
        pos_bt_set_opener([](int dev_id) {
            instance()->dev_id_ = dev_id;
            return ozl_dev_open(kPath, O_RDWR);
        });
    }
    ~FakeController()
    {
        // The opener and the path go first, so that no new open can reach sockets that are being
        // closed.
        pos_bt_set_opener(nullptr);
        ozl_dev_unregister(kPath);
        close(ends_[0]);
        if (ends_[1] >= 0)
            close(ends_[1]);
    }

    // Takes effect only if called before the line is opened, as raw mode is requested during the
    // open.
    void refuse_raw_mode() { refuse_raw_ = true; }
    int dev_id() const { return dev_id_; }
    int reads() const { return reads_; }
    std::vector<std::pair<unsigned long, intptr_t>> ioctls()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return ioctls_;
    }
    // Sends one packet to the host.
    void send_packet(const Bytes &packet)
    {
        send(ends_[1], packet.data(), packet.size(), 0);
        // The wake follows the send, so a reader that looks again finds the packet already queued.
        ozl_dev_wake(kPath);
    }
    // The packets the host wrote so far, one per write.
    std::vector<Bytes> packets()
    {
        std::vector<Bytes> got;
        uint8_t buf[2048];
        ssize_t n;
        while ((n = recv(ends_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.emplace_back(buf, buf + n);
        return got;
    }
    // After the close, reads on the line's end return 0 once the queue is empty. The -1 keeps the
    // destructor from closing the descriptor twice.
    void hang_up()
    {
        close(ends_[1]);
        ends_[1] = -1;
        ozl_dev_wake(kPath);
    }

  private:
    static FakeController *&instance()
    {
        static FakeController *current = nullptr;
        return current;
    }
    static ssize_t read_op(void *ctx, void *, void *buf, size_t len)
    {
        auto *c = static_cast<FakeController *>(ctx);
        ++c->reads_;
        // A failed call becomes a negative errno value, and 0, the hang-up, is passed on as it is.
        ssize_t n = recv(c->ends_[0], buf, len, 0);
        return n < 0 ? -errno : n;
    }
    static ssize_t write_op(void *ctx, void *, const void *buf, size_t len)
    {
        ssize_t n = send(static_cast<FakeController *>(ctx)->ends_[0], buf, len, 0);
        return n < 0 ? -errno : n;
    }
    static int ioctl_op(void *ctx, void *, unsigned long request, void *arg)
    {
        auto *c = static_cast<FakeController *>(ctx);
        std::lock_guard<std::mutex> guard(c->lock_);
        // Recorded before the answer is chosen, so a refused request is listed too. The argument
        // is kept as a number because these requests carry plain values, such as 3 or 1, in the
        // pointer.
        c->ioctls_.emplace_back(request, reinterpret_cast<intptr_t>(arg));
        return request == kHciSetRaw && c->refuse_raw_ ? -EPERM : 0;
    }
    static short poll_op(void *ctx, void *, short events)
    {
        struct pollfd pfd = {static_cast<FakeController *>(ctx)->ends_[0], events, 0};
        // The zero timeout makes this a snapshot that never blocks; ozl_dev_wake tells waiters to
        // look again.
        return poll(&pfd, 1, 0) > 0 ? pfd.revents : 0;
    }

    // ends_[0] serves the device operations, ends_[1] belongs to the test.
    int ends_[2] = {-1, -1};
    std::atomic<int> reads_{0};
    int dev_id_ = -1;
    bool refuse_raw_ = false;
    std::mutex lock_;
    std::vector<std::pair<unsigned long, intptr_t>> ioctls_;
    ozl_dev_ops ops_{nullptr, nullptr, read_op, write_op, ioctl_op, poll_op, nullptr, nullptr};
};

class UartBt : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        // Cleared for each case, so that logged() cannot match a line from an earlier one.
        testing_drivers::clear_log();
        ASSERT_EQ(sup_uart_Init2(&line_, "hci3", SUP_UART_SPEED_115200, 0, &status_), 0);
    }
    // Runs while controller_ still exists, since members are destroyed only after TearDown.
    void TearDown() override { EXPECT_EQ(sup_uart_close(&line_), 0); }

    // Writes the bytes one call each, as a byte-wise H4 writer does.
    void send_bytewise(const Bytes &bytes)
    {
        for (uint8_t b : bytes)
            ASSERT_EQ(sup_uart_Send(&line_, &b, 1), 0);
    }
    bool logged(const std::string &text)
    {
        const auto texts = testing_drivers::logged("uart_bt");
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    FakeController controller_;
    int connected_ = 0;
    // The first callback counts its calls in connected_ through the context pointer; the open is
    // expected to make exactly one.
    sup_uart_status status_ = {[](sup_uart *, void *ctx) { ++*static_cast<int *>(ctx); }, nullptr,
                               &connected_};
    sup_uart line_;
};

TEST_F(UartBt, OpenTakesTheControllerDownSetsItRawAndBringsItUp)
{
    EXPECT_EQ(controller_.dev_id(), 3);
    // The order matters here. Down and up carry the device number taken from "hci3", whereas the
    // raw request carries 1 as its value.
    const std::vector<std::pair<unsigned long, intptr_t>> expected = {
        {kHciDevDown, 3}, {kHciSetRaw, 1}, {kHciDevUp, 3}};
    EXPECT_EQ(controller_.ioctls(), expected);
    EXPECT_EQ(line_.kind & SUP_UART_KIND_SOCKET, SUP_UART_KIND_SOCKET);
    EXPECT_EQ(connected_, 1);
}

TEST_F(UartBt, ZeroLengthCommandLeavesAsOneWriteOnItsFourthByte)
{
    // The fourth byte of a command is its parameter length. Without it the packet's end is
    // unknown, so nothing may leave; a length of 0 then completes the packet at once.
    send_bytewise({0x01, 0x03, 0x0C});
    EXPECT_TRUE(controller_.packets().empty());
    send_bytewise({0x00});
    EXPECT_EQ(controller_.packets(), (std::vector<Bytes>{{0x01, 0x03, 0x0C, 0x00}}));
}

TEST_F(UartBt, PacketsOfEachTypeLeaveWhole)
{
    // The length sits in a different place per type: one byte at index 3 for commands and SCO, two
    // bytes at index 3 and 4, low byte first, for ACL. Here 0x03, 0x00 announces three data bytes.
    const std::vector<Bytes> packets = {
        {0x01, 0x01, 0x10, 0x02, 0xAA, 0xBB},             // command with parameters
        {0x02, 0x40, 0x00, 0x03, 0x00, 0x11, 0x22, 0x33}, // ACL
        {0x03, 0x01, 0x00, 0x01, 0x44},                   // SCO
    };
    for (const Bytes &p : packets)
        ASSERT_EQ(sup_uart_Send(&line_, p.data(), static_cast<uint32_t>(p.size())), 0);
    EXPECT_EQ(controller_.packets(), packets);

    // A whole packet handed over as a vector leaves in one write too.
    uint8_t type = 0x01, opcode[2] = {0x03, 0x0C}, len = 0;
    const struct iovec iov[] = {{&type, 1}, {opcode, 2}, {&len, 1}};
    uint32_t sent = 0;
    ASSERT_EQ(sup_uart_Sendv(&line_, iov, 3, &sent), 0);
    EXPECT_EQ(sent, 4u);
    EXPECT_EQ(controller_.packets(), (std::vector<Bytes>{{0x01, 0x03, 0x0C, 0x00}}));
}

TEST_F(UartBt, UnknownPacketTypeIsDropped)
{
    // The type byte alone is enough for the refusal, so the next byte is again taken as a type.
    send_bytewise({0x04});
    EXPECT_TRUE(logged("Invalid BT packet 4\n"));
    send_bytewise({0x01, 0x03, 0x0C, 0x00});
    EXPECT_EQ(controller_.packets(), (std::vector<Bytes>{{0x01, 0x03, 0x0C, 0x00}}));
}

TEST_F(UartBt, OversizeAclPacketIsRefused)
{
    // 1100 data bytes announced: 1105 bytes with the header, above the largest packet.
    send_bytewise({0x02, 0x01, 0x00, 0x4C, 0x04});
    // The refusal falls on the fifth byte, when the header is complete, before any data byte was
    // sent.
    EXPECT_TRUE(logged("Invalid BT packet : too big : 1105\n"));
    // The next byte starts a new packet.
    send_bytewise({0x01, 0x03, 0x0C, 0x00});
    EXPECT_EQ(controller_.packets(), (std::vector<Bytes>{{0x01, 0x03, 0x0C, 0x00}}));

    // The largest packet that fits still leaves.
    Bytes largest = {0x02, 0x01, 0x00, 0x00, 0x04};
    // 0x00, 0x04 announces 1024 data bytes; with the five header bytes that makes 1029, which has
    // to equal POS_BT_PACKET_MAX for the packet to be complete.
    largest.resize(POS_BT_PACKET_MAX, 0x5A);
    ASSERT_EQ(sup_uart_Send(&line_, largest.data(), static_cast<uint32_t>(largest.size())), 0);
    EXPECT_EQ(controller_.packets(), std::vector<Bytes>{largest});
}

TEST_F(UartBt, ReceivedPacketIsHandedOutInTheAskedPieces)
{
    const Bytes event = {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
    const Bytes second = {0x04, 0x13, 0x00};
    controller_.send_packet(event);
    controller_.send_packet(second);

    uint8_t buf[16];
    uint32_t len = 1;
    // Taking one byte of the seven leaves six, which the next read must get without touching the
    // socket.
    ASSERT_EQ(sup_uart_Read(&line_, buf, &len), 0);
    EXPECT_EQ(buf[0], 0x04);
    len = 6;
    ASSERT_EQ(sup_uart_Read(&line_, buf, &len), 0);
    EXPECT_EQ(Bytes(buf, buf + 6), Bytes(event.begin() + 1, event.end()));
    EXPECT_EQ(controller_.reads(), 1); // the whole first packet came from one socket read

    len = sizeof buf;
    // len is the room on entry and the count on return: 16 are asked for, and the 3 of the second
    // packet come back.
    ASSERT_EQ(sup_uart_Read_partial(&line_, buf, &len), 0);
    EXPECT_EQ(Bytes(buf, buf + len), second);
    EXPECT_EQ(controller_.reads(), 2);
}

TEST_F(UartBt, StopWakesABlockedRead)
{
    auto reader = std::async(std::launch::async, [&] {
        uint8_t byte;
        uint32_t len = 1;
        return sup_uart_Read_partial(&line_, &byte, &len);
    });
    // Still waiting after 100 ms shows that the read blocks on a silent line, so the stop below is
    // what ends it.
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(sup_uart_Stop_UART(&line_), 0);
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), EIO);
}

// Uses no fixture: each controller is built inside the death statement and so belongs to the
// process that is expected to die.
TEST(UartBtDeath, RawModeRefusedOrControllerGoneEndsTheProcess)
{
    testing_board::death_tests_in_a_new_process();
    EXPECT_DEATH(
        {
            FakeController controller;
            controller.refuse_raw_mode();
            sup_uart line;
            sup_uart_Init(&line, "hci0", SUP_UART_SPEED_115200, 0);
        },
        "");
    // Here the open succeeds and the hang-up comes later, so it is the read that ends the process
    // instead of returning an error.
    EXPECT_DEATH(
        {
            FakeController controller;
            sup_uart line;
            sup_uart_Init(&line, "hci0", SUP_UART_SPEED_115200, 0);
            controller.hang_up();
            uint8_t byte;
            uint32_t len = 1;
            sup_uart_Read(&line, &byte, &len);
        },
        "");
}

TEST(UartBtOpen, MissingControllerGivesTheOpenError)
{
    pos_bt_set_opener([](int) {
        errno = ENODEV;
        return -1;
    });
    sup_uart line;
    EXPECT_EQ(sup_uart_Init(&line, "hci1", SUP_UART_SPEED_115200, 0), ENODEV);
    // A failed open must leave no descriptor number in the line.
    EXPECT_EQ(line.fd, -1);
    // The opener is shared by the whole process, so it is reset for the cases that follow.
    pos_bt_set_opener(nullptr);
}

} // namespace
