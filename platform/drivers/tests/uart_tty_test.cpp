/*
 * Tests the serial line API on tty devices, along with the descriptor wrapper beneath it and the
 * USB serial calls on top. Two kinds of device stand in for hardware. A pseudo-terminal carries
 * real bytes, with the test holding the master end and the line opening the slave. A fake device
 * answers ioctl requests from memory, which lets a test count drains and make a modem read fail.
 * Most checks change something through the line and then look at the result from the device's
 * side.
 */
#include "ozl/ozl_dev.h"
#include "ozl/ozl_linux_sfd.h"
#include "ozl/ozl_usb.h"
#include "ozl/sup_uart.h"

#include "board_tree.h"
#include "platform_threads.h"
#include "pseudo_terminal.h"
#include "emulator.h"
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// A pseudo-terminal in a board tree of its own.
class Pty : public testing_board::BoardTree, public testing_drivers::PseudoTerminal
{
  public:
    // BoardTree comes first in the base list, so it is fully constructed before PseudoTerminal
    // receives the reference. Swapping the bases would hand over an object that does not exist
    // yet.
    Pty() : PseudoTerminal(static_cast<const testing_board::BoardTree &>(*this)) {}

    // Reads the settings through a descriptor of its own. They belong to the terminal, not to a
    // descriptor, so this shows what the line has set. O_NOCTTY keeps the terminal from becoming
    // the test's controlling one.
    termios2 settings() const
    {
        termios2 t{};
        int fd = open(slave().c_str(), O_RDWR | O_NOCTTY);
        ioctl(fd, TCGETS2, &t);
        close(fd);
        return t;
    }
};

TEST(UartTty, OpensARawFlowControlledLineAt115200)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    Pty pty;
    sup_uart line;
    ASSERT_EQ(sup_uart_Init(&line, pty.name(), SUP_UART_SPEED_115200, SUP_UART_FLAG_RTSCTS), 0);
    EXPECT_EQ(line.magic, SUP_UART_MAGIC);
    EXPECT_EQ(line.kind & SUP_UART_KIND_SOCKET, 0u);
    const std::string stty = pty.stty();
    EXPECT_NE(stty.find("speed 115200 baud"), std::string::npos) << stty;
    for (const char *flag : {"cs8", "-parenb", "crtscts", "clocal", "-icanon", "-echo", "-isig",
                             "-iexten", "-opost", "-icrnl", "-ixon", "-istrip", "min", "time"})
        EXPECT_NE(stty.find(flag), std::string::npos) << flag << " in " << stty;
    // The substring search above would also find "crtscts" inside "-crtscts", so the two flags
    // that matter most are asked for again.
    EXPECT_TRUE(pty.has_flag("crtscts")) << stty;
    EXPECT_TRUE(pty.has_flag("-parenb")) << stty;
    EXPECT_EQ(sup_uart_close(&line), 0);

    // Opening the same terminal again without the flag has to switch flow control off, not keep
    // what the previous open left.
    ASSERT_EQ(sup_uart_Init(&line, pty.name(), SUP_UART_SPEED_115200, 0), 0);
    EXPECT_TRUE(pty.has_flag("-crtscts"));
    EXPECT_EQ(sup_uart_close(&line), 0);
}

TEST(UartTty, IndexAndLiteralRatesGiveTheSameSpeed)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    Pty pty;
    sup_uart line;
    // Index 15 selects 921600 baud through the fixed code B921600. The literal 921600 below is set
    // through BOTHER, where the kernel takes the number from the speed fields. The speed is equal,
    // but the CBAUD bits differ.
    ASSERT_EQ(sup_uart_Init(&line, pty.name(), 15, 0), 0);
    EXPECT_EQ(pty.settings().c_ospeed, 921600u);
    EXPECT_EQ(pty.settings().c_cflag & CBAUD, static_cast<unsigned>(B921600));
    ASSERT_EQ(sup_uart_Change_Speed(&line, 921600), 0);
    EXPECT_EQ(pty.settings().c_ospeed, 921600u);
    EXPECT_EQ(pty.settings().c_ispeed, 921600u);
    EXPECT_EQ(pty.settings().c_cflag & CBAUD, static_cast<unsigned>(BOTHER));
    EXPECT_EQ(sup_uart_close(&line), 0);
}

TEST(UartTty, RefusedSpeedsLeaveTheLineAsItWas)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    Pty pty;
    sup_uart line;
    // 115200 is reachable only through its index; holes of the table are refused too.
    for (uint32_t speed : {115200u, 19u, 3u, 10u, 14u})
        EXPECT_EQ(sup_uart_Init(&line, pty.name(), speed, 0), EINVAL) << speed;
    // Index 4 gives 9600 baud, the speed that must still be set after the three refused changes.
    ASSERT_EQ(sup_uart_Init(&line, pty.name(), 4, 0), 0);
    for (uint32_t speed : {115200u, 19u, 12u})
        EXPECT_EQ(sup_uart_Change_Speed(&line, speed), EINVAL) << speed;
    EXPECT_EQ(pty.settings().c_ospeed, 9600u);
    EXPECT_EQ(sup_uart_close(&line), 0);
}

// A tty behind the device seam: keeps the settings and modem lines, and counts drains so
// that the settings changes can be checked to wait for the output first.
class FakeTty
{
  public:
    // Keeps the pointer, not a copy, and registers the address of this object. The path text must
    // therefore outlive the object, and the object must stay where it is until the destructor
    // unregisters it.
    explicit FakeTty(const char *path) : path_(path)
    {
        settings_.c_cflag = B9600 | CS8 | CREAD;
        ozl_dev_register(path_, &ops_, this);
    }
    ~FakeTty() { ozl_dev_unregister(path_); }

    termios2 settings() const { return settings_; }
    int drains() const { return drains_; }
    int modem() const { return modem_; }
    void fail_modem_reads() { fail_modem_reads_ = true; }
    std::vector<unsigned long> requests() const { return requests_; }

  private:
    // Static because the operations table holds plain function pointers; ctx is the object given
    // at registration. Success is 0 and failure a negative errno value, with -ENOTTY for requests
    // not listed.
    static int ioctl_op(void *ctx, void *, unsigned long request, void *arg)
    {
        auto *tty = static_cast<FakeTty *>(ctx);
        // Recorded before the switch, so refused requests are kept as well.
        tty->requests_.push_back(request);
        switch (request) {
        case TCGETS2:
            *static_cast<termios2 *>(arg) = tty->settings_;
            return 0;
        // Just the immediate form of the settings request is served, not the one that drains
        // first. A wait for output therefore has to come as its own TCSBRK, which is what gets
        // counted.
        case TCSETS2:
            tty->settings_ = *static_cast<termios2 *>(arg);
            return 0;
        case TCSBRK:
            ++tty->drains_;
            return 0;
        case TCFLSH:
            return 0;
        case TIOCMGET:
            // A failed read leaves the caller's value untouched, as no modem state is stored.
            if (tty->fail_modem_reads_)
                return -EIO;
            *static_cast<int *>(arg) = tty->modem_;
            return 0;
        case TIOCMSET:
            tty->modem_ = *static_cast<int *>(arg);
            return 0;
        }
        return -ENOTTY;
    }

    const char *path_;
    termios2 settings_{};
    int drains_ = 0;
    // DTR is set from the start, so the tests can tell whether changing RTS leaves the other line
    // alone.
    int modem_ = TIOCM_DTR;
    bool fail_modem_reads_ = false;
    std::vector<unsigned long> requests_;
    ozl_dev_ops ops_{nullptr, nullptr, nullptr, nullptr, ioctl_op, nullptr, nullptr, nullptr};
};

TEST(UartTty, ParityAndStopBitsWaitForTheOutputAndRefuseOtherValues)
{
    FakeTty tty("/dev/ttyFAKE-parity");
    sup_uart line;
    ASSERT_EQ(sup_uart_Init(&line, "/dev/ttyFAKE-parity", SUP_UART_SPEED_115200, 0), 0);
    // Opening the line must not wait for output.
    EXPECT_EQ(tty.drains(), 0);

    // Traced through the table: 1 sets both bits, 2 clears PARODD, 3 is refused and changes
    // nothing, 1 sets both again, and 0 clears PARENB alone. That is why the last row still
    // expects PARODD.
    struct Case {
        uint32_t parity;
        int result;
        tcflag_t parenb_parodd;
    };
    // Starting odd: each change is applied to the settings the previous one left.
    for (const Case &c : {Case{1, 0, PARENB | PARODD}, Case{2, 0, PARENB}, Case{3, -EINVAL, PARENB},
                          Case{1, 0, PARENB | PARODD}, Case{0, 0, PARODD}}) {
        const int drains = tty.drains();
        EXPECT_EQ(sup_uart_Change_Parity(&line, c.parity), c.result) << c.parity;
        EXPECT_EQ(tty.settings().c_cflag & (PARENB | PARODD), c.parenb_parodd) << c.parity;
        // An accepted change drains exactly once; a refused one is turned down before any drain.
        EXPECT_EQ(tty.drains(), drains + (c.result == 0 ? 1 : 0)) << c.parity;
    }
    EXPECT_EQ(tty.settings().c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    // The argument is a selector: 2 sets CSTOPB, 0 clears it, and 1 is refused with the previous
    // setting kept.
    ASSERT_EQ(sup_uart_Change_StopBitsNumber(&line, 2), 0);
    EXPECT_NE(tty.settings().c_cflag & CSTOPB, 0u);
    EXPECT_EQ(sup_uart_Change_StopBitsNumber(&line, 1), -EINVAL);
    EXPECT_NE(tty.settings().c_cflag & CSTOPB, 0u);
    ASSERT_EQ(sup_uart_Change_StopBitsNumber(&line, 0), 0);
    EXPECT_EQ(tty.settings().c_cflag & CSTOPB, 0u);

    const int drains = tty.drains();
    ASSERT_EQ(sup_uart_RTS_Enable(&line, 1), 0);
    EXPECT_NE(tty.settings().c_cflag & CRTSCTS, 0u);
    ASSERT_EQ(sup_uart_RTS_Enable(&line, 0), 0);
    EXPECT_EQ(tty.settings().c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tty.drains(), drains); // flow control does not wait

    // The argument works in reverse: 1 drops RTS and 0 raises it. RTS is already low at the start,
    // so the first call leaves DTR alone in the mask.
    sup_uart_RTS_Manage(&line, 1);
    EXPECT_EQ(tty.modem(), TIOCM_DTR);
    sup_uart_RTS_Manage(&line, 0);
    EXPECT_EQ(tty.modem(), TIOCM_DTR | TIOCM_RTS);
    // When the modem lines cannot be read, nothing may be written back. A write here would show up
    // as RTS dropped.
    tty.fail_modem_reads();
    sup_uart_RTS_Manage(&line, 1);
    EXPECT_EQ(tty.modem(), TIOCM_DTR | TIOCM_RTS);

    EXPECT_EQ(sup_uart_Stop_UART(&line), 0);
    // Stopping sets the speed to B0, which on a real line means hang up.
    EXPECT_EQ(tty.settings().c_cflag & CBAUD, static_cast<tcflag_t>(B0));
    EXPECT_EQ(sup_uart_close(&line), 0);
}

TEST(UartTty, ReadsAndWritesThroughTheLine)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    Pty pty;
    sup_uart line;
    ASSERT_EQ(sup_uart_Init(&line, pty.name(), SUP_UART_SPEED_115200, 0), 0);
    ASSERT_EQ(write(pty.master(), "hello", 5), 5);
    char buf[16] = {};
    uint32_t len = sizeof buf;
    // The text has no newline. It is delivered all the same because the open has turned canonical
    // mode off.
    ASSERT_EQ(sup_uart_Read_partial(&line, buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "hello");

    // The exact read waits for the bytes that come later.
    auto late = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(50ms);
        return write(pty.master(), "defgh", 5);
    });
    ASSERT_EQ(write(pty.master(), "abc", 3), 3);
    // Eight bytes are asked for: "abc" is written now and "defgh" about 50 ms later, so a read
    // that returned early would miss the second part.
    len = 8;
    ASSERT_EQ(sup_uart_Read(&line, buf, &len), 0);
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");
    EXPECT_EQ(late.get(), 5);

    ASSERT_EQ(sup_uart_Send(&line, "xyz", 3), 0);
    const struct iovec iov[] = {{const_cast<char *>("12"), 2}, {const_cast<char *>("345"), 3}};
    uint32_t sent = 0;
    ASSERT_EQ(sup_uart_Sendv(&line, iov, 2, &sent), 0);
    // The count covers all the pieces: 2 bytes from the first and 3 from the second.
    EXPECT_EQ(sent, 5u);
    std::string got;
    // One read of the master may return part of the output, so it is collected until all 3 + 5
    // bytes are there.
    while (got.size() < 8) {
        ssize_t n = read(pty.master(), buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "xyz12345");

    // Zero lengths are treated differently: a send or an exact read of nothing fails with EIO,
    // while a partial read of nothing succeeds.
    EXPECT_EQ(sup_uart_Send(&line, "x", 0), EIO);
    len = 0;
    EXPECT_EQ(sup_uart_Read_partial(&line, buf, &len), 0);
    EXPECT_EQ(sup_uart_Read(&line, buf, &len), EIO);
    EXPECT_EQ(sup_uart_Flush(&line, SUP_UART_FLUSH_ALL), 0);
    EXPECT_EQ(sup_uart_close(&line), 0);
}

TEST(UartTty, StopWakesABlockedRead)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    Pty pty;
    sup_uart line;
    ASSERT_EQ(sup_uart_Init(&line, pty.name(), SUP_UART_SPEED_115200, 0), 0);
    auto reader = std::async(std::launch::async, [&] {
        char buf[8];
        uint32_t len = sizeof buf;
        return sup_uart_Read_partial_timeout(&line, buf, &len, UINT32_C(10000));
    });
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(sup_uart_Stop_UART(&line), 0);
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    // The stopped read reports EIO instead of success with no data.
    EXPECT_EQ(reader.get(), EIO);
    EXPECT_EQ(pty.settings().c_cflag & CBAUD, static_cast<unsigned>(B0));
    EXPECT_EQ(sup_uart_close(&line), 0);
}

TEST(UartTty, CancelBeforeTheReadEndsItAtOnce)
{
    Pty pty;
    ozl_linux_sfd *sfd = ozl_linux_sopen(pty.name(), O_RDWR | O_NOCTTY);
    ASSERT_NE(sfd, nullptr);
    // No read is waiting yet, so the cancel has to be remembered. The next read returns 0 at once
    // and uses it up, and the one after that delivers the 3 bytes normally.
    EXPECT_EQ(ozl_linux_sclose_cancel(sfd), 0);
    char buf[4];
    EXPECT_EQ(ozl_linux_sread(sfd, buf, sizeof buf), 0);
    ASSERT_EQ(write(pty.master(), "ab\n", 3), 3); // the line is still canonical here
    EXPECT_EQ(ozl_linux_sread(sfd, buf, sizeof buf), 3);
    EXPECT_EQ(ozl_linux_sclose(sfd), 0);
    EXPECT_EQ(ozl_linux_sopen("/dev/missing-tty", O_RDWR), nullptr);
}

TEST(UartTty, NamesThatNoBackEndServes)
{
    testing_drivers::start_platform_threads();
    // Earlier messages are dropped, so the searches below find what these opens logged.
    testing_drivers::clear_log();
    sup_uart line;
    EXPECT_EQ(sup_uart_Init(&line, "tcpout:127.0.0.1:1", 0, 0), ENODEV);
    EXPECT_NE(line.magic, SUP_UART_MAGIC);
    const auto pos = testing_drivers::logged("POS");
    EXPECT_NE(std::find(pos.begin(), pos.end(), "tcpout support is not enabled\n"), pos.end());
    // The sign depends on the kind of name: this one fails with a negative value, while the tcpout
    // and missing device cases give positive ones.
    EXPECT_EQ(sup_uart_Init(&line, "btsyspath:/sys/x", 0, 0), -EINVAL);
    const auto bt = testing_drivers::logged("uart_bt");
    EXPECT_NE(
        std::find(bt.begin(), bt.end(), "pos_open_bt_generic: type TYPE_SYSPATH invalid here\n"),
        bt.end());
    EXPECT_EQ(sup_uart_Init(&line, "/dev/no-such-tty", SUP_UART_SPEED_115200, 0), ENOENT);
    EXPECT_EQ(sup_uart_Register_Status_Callback(&line, nullptr, nullptr), ENOSYS);
    EXPECT_EQ(sup_uart_Set_Break(&line), ENOSYS);
    EXPECT_EQ(sup_uart_Reset_Break(&line), ENOSYS);
}

TEST(UartTty, ConnectedCallbackRunsOnceTheLineIsOpen)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    Pty pty;
    int calls = 0;
    sup_uart line;
    const sup_uart_status status = {[](sup_uart *, void *ctx) { ++*static_cast<int *>(ctx); },
                                    nullptr, &calls};
    ASSERT_EQ(sup_uart_Init2(&line, pty.name(), SUP_UART_SPEED_115200, 0, &status), 0);
    // The counter is read right after the open returns, so the callback must have run before that.
    // The disconnected callback is null and not needed here.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sup_uart_close(&line), 0);
}

TEST(UartTtyDeath, MisuseEndsTheProcess)
{
    // The line below was never opened, and the other two calls pass a null line or a null name.
    // The empty pattern accepts whatever the dying process prints; only its end is checked.
    testing_board::death_tests_in_a_new_process();
    sup_uart line{};
    char buf[4];
    uint32_t len = sizeof buf;
    EXPECT_DEATH(sup_uart_Read(&line, buf, &len), "");
    EXPECT_DEATH(sup_uart_Init(nullptr, "x", 0, 0), "");
    EXPECT_DEATH(sup_uart_Init(&line, nullptr, 0, 0), "");
}

TEST(UartTtyDeath, MisuseOfAnOpenLineEndsTheProcess)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    testing_board::death_tests_in_a_new_process();
    sup_uart line{};
    Pty pty;
    ASSERT_EQ(sup_uart_Init(&line, pty.name(), SUP_UART_SPEED_115200, 0), 0);
    // The flush with the invalid selector runs in a child process, so the line in this process
    // stays open and still has to be closed.
    EXPECT_DEATH(sup_uart_Flush(&line, 3), "");
    EXPECT_EQ(sup_uart_close(&line), 0);
}

TEST(UsbSerial, WriteReportsAFailedLine)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_termios2);
    Pty pty;
    sup_uart line;
    ASSERT_EQ(ozl_usb_open(&line, pty.name()), 0);
    // The USB open takes no flags and turns hardware flow control on by itself.
    EXPECT_TRUE(pty.has_flag("crtscts"));
    EXPECT_EQ(ozl_usb_write(&line, "abcd", 4), 4);
    char buf[8];
    ASSERT_EQ(read(pty.master(), buf, sizeof buf), 4);
    ASSERT_EQ(write(pty.master(), "xy", 2), 2);
    EXPECT_EQ(ozl_usb_read(&line, buf, 2), 2);

    // This close hangs up and cancels but does not release the line: the read after it still takes
    // the same object and returns 0, and sup_uart_close ends it.
    EXPECT_EQ(ozl_usb_close(&line), 0);
    EXPECT_EQ(ozl_usb_read(&line, buf, 2), 0); // hung up and cancelled
    EXPECT_EQ(sup_uart_close(&line), 0);

    ASSERT_EQ(ozl_usb_open(&line, pty.name()), 0);
    // With the master gone the terminal has no other end, so the write fails and is reported as -1
    // instead of a byte count.
    pty.close_master();
    EXPECT_EQ(ozl_usb_write(&line, "abcd", 4), -1);
    EXPECT_EQ(sup_uart_close(&line), 0);
}

} // namespace
