/*
 * Offers one blocking serial-line interface over a tty, Bluetooth, TCP or UNIX socket. Opening
 * picks the back-end from the device name; a back-end installs its handlers in the line's struct,
 * while a tty leaves them null and is driven by read, write and termios2 ioctls. The magic number
 * is set once opening succeeds and cleared by close, and the transfer and settings calls check it
 * first. On socket lines, settings that have no handler succeed without doing anything. Stop is
 * the call that ends a blocked transfer, and close comes after it.
 */
#include "ozl/sup_uart.h"

#include "ozl/ozl_assert.h"
#include "ozl/ozl_dev.h"
#include "ozl/ozl_linux_sfd.h"
#include "ozl/sup_uart_backends.h"

#include <asm/termios.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>

namespace
{

// Marks an index with no rate. Zero could not serve, because B0 at index 0 is a usable entry.
constexpr uint32_t kRefused = UINT32_MAX;
// Index -> rate code; 115200 itself is reachable only through index 9.
constexpr uint32_t kSpeedCodes[SUP_UART_SPEED_INDEX_COUNT] = {
    B0,       B2400,   B4800,    kRefused, B9600,    kRefused, B19200,   B38400,   B57600,  B115200,
    kRefused, B230400, kRefused, B460800,  kRefused, B921600,  B1500000, B2000000, B3000000};

// The termios2 form is needed because it carries numeric rates in c_ispeed and c_ospeed.
int ozl_tcgetattr(int fd, struct termios2 *t)
{
    return ozl_dev_ioctl(fd, TCGETS2, t);
}

// The unnamed argument is ignored: TCSETS2 applies the settings at once, so a caller that needs
// the output sent first must drain it.
int ozl_tcsetattr(int fd, int, const struct termios2 *t)
{
    return ozl_dev_ioctl(fd, TCSETS2, const_cast<struct termios2 *>(t));
}

// With a non-zero argument TCSBRK sends no break and just waits until the output has been
// transmitted.
int ozl_tcdrain(int fd)
{
    return ozl_dev_ioctl(fd, TCSBRK, reinterpret_cast<void *>(1));
}

int ozl_tcflush(int fd, int queue_selector)
{
    return ozl_dev_ioctl(fd, TCFLSH,
                         reinterpret_cast<void *>(static_cast<intptr_t>(queue_selector)));
}

// Speed has two meanings. Above SUP_UART_SPEED_LITERAL_MIN it is a rate in baud, stored as it is
// with BOTHER; otherwise it is an index into kSpeedCodes, so 9 selects B115200 and 3 returns
// EINVAL. A refusal leaves the settings untouched.
int uart_set_speed(struct termios2 *t, uint32_t speed)
{
    if (speed > SUP_UART_SPEED_LITERAL_MIN) {
        t->c_cflag = (t->c_cflag & ~CBAUD) | BOTHER;
        t->c_ispeed = speed;
        t->c_ospeed = speed;
        return 0;
    }
    // The range test must come first, or a large value would read past the table.
    if (speed >= SUP_UART_SPEED_INDEX_COUNT || kSpeedCodes[speed] == kRefused)
        return EINVAL;
    t->c_cflag = (t->c_cflag & ~CBAUD) | kSpeedCodes[speed];
    return 0;
}

// Catches a line that was never opened or is already closed, since the magic number is present
// only in between.
void check_line(const sup_uart *UART_infos)
{
    OZL_ASSERT_TEXT(UART_infos != nullptr, "(UART_infos) != ((void *)0)");
    OZL_ASSERT_TEXT(UART_infos->magic == SUP_UART_MAGIC, "UART_infos->magic == 0xc0decafe");
}

// The stop marks the kind atomically while the line's task may be reading it.
bool is_socket(const sup_uart *UART_infos)
{
    return (__atomic_load_n(&UART_infos->kind, __ATOMIC_SEQ_CST) & SUP_UART_KIND_SOCKET) != 0;
}

// A null handler means a tty. Its reads go through the ozl_linux_sfd handle, while pos_write uses
// the descriptor taken from that handle.
ssize_t pos_read(sup_uart *UART_infos, void *buffer, size_t length)
{
    if (UART_infos->read != nullptr)
        return UART_infos->read(UART_infos, buffer, length);
    return ozl_linux_sread(UART_infos->ozl_linux_sfd, buffer, length);
}

ssize_t pos_write(sup_uart *UART_infos, const void *buffer, size_t length)
{
    if (UART_infos->write != nullptr)
        return UART_infos->write(UART_infos, buffer, length);
    return ozl_dev_write(UART_infos->fd, buffer, length);
}

// Raw 8-bit line, no echo, no signals, no translations; one byte satisfies a read.
void make_raw(struct termios2 *t)
{
    t->c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t->c_oflag &= ~OPOST;
    t->c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CSIZE is a field of several bits, so it has to be cleared before CS8 is put in.
    t->c_cflag &= ~(CSIZE | PARENB);
    // CLOCAL makes the line ignore the modem's carrier signal.
    t->c_cflag |= CS8 | CLOCAL;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

// Returns 0 or a positive error number. After a failure the handle is closed, and the two fields
// are back to null and -1, so a later close finds nothing to release.
int open_tty(sup_uart *UART_infos, const char *device_name, uint32_t speed, uint32_t flags)
{
    // O_NOCTTY keeps the tty from becoming the controlling terminal of the process.
    UART_infos->ozl_linux_sfd = ozl_linux_sopen(device_name, O_RDWR | O_NOCTTY);
    if (UART_infos->ozl_linux_sfd == nullptr) {
        int err = errno;
        OZL_REPORT(POS,
                   "UART_infos->ozl_linux_sfd = ozl_linux_sopen(device_name, O_RDWR | O_NOCTTY)",
                   errno);
        return err;
    }
    UART_infos->fd = ozl_linux_sfdno(UART_infos->ozl_linux_sfd);

    struct termios2 termios_p;
    int ret;
    OZL_CALL_ERRNO(POS, ret, ozl_tcgetattr(UART_infos->fd, &termios_p));
    if (ret == 0) {
        make_raw(&termios_p);
        OZL_CALL_ERRNUM(POS, ret, uart_set_speed(&termios_p, speed));
        if (ret == 0) {
            // The bit is written both ways because the settings were read from the tty and may
            // still hold an earlier user's choice.
            if (flags & SUP_UART_FLAG_RTSCTS)
                termios_p.c_cflag |= CRTSCTS;
            else
                termios_p.c_cflag &= ~CRTSCTS;
            OZL_CALL_ERRNO(POS, ret, ozl_tcsetattr(UART_infos->fd, 0, &termios_p));
            if (ret == 0)
                return 0;
        }
    }
    // A negative result comes from an ioctl and its reason is in errno; a positive one is already
    // the error number from uart_set_speed. This has to be settled before the handle is closed,
    // which may change errno.
    if (ret < 0)
        ret = errno;
    ozl_linux_sclose(UART_infos->ozl_linux_sfd);
    UART_infos->ozl_linux_sfd = nullptr;
    UART_infos->fd = -1;
    return ret;
}

// The prefix decides: "hci0" goes to Bluetooth, and a name that matches none, such as
// "/dev/ttyS0", is opened as a tty. "tcpout:" cannot be caught by the "tcp:" test, as they differ
// at the fourth character. Back-ends get the whole name with its prefix, and speed is used just
// for a tty.
int open_backend(sup_uart *UART_infos, const char *device_name, uint32_t speed, uint32_t flags)
{
    if (strncmp(device_name, "hci", 3) == 0)
        return pos_open_bt(UART_infos, device_name, flags);
    if (strncmp(device_name, "btsyspath:", 10) == 0)
        return pos_open_bt_syspath(UART_infos, device_name, flags);
    if (strncmp(device_name, "tcp:", 4) == 0)
        return pos_open_tcp(UART_infos, device_name, flags);
    if (strncmp(device_name, "tcpout:", 7) == 0) {
        OZL_LOG(POS, 1, "tcpout support is not enabled\n");
        return ENODEV;
    }
    if (strncmp(device_name, "unix", 4) == 0)
        return pos_open_unix(UART_infos, device_name, flags);
    int ret = open_tty(UART_infos, device_name, speed, flags);
    // The connected callback is called here for a tty; the Bluetooth back-end calls it from its
    // own open.
    if (ret == 0 && UART_infos->status.connected != nullptr)
        UART_infos->status.connected(UART_infos, UART_infos->status.context);
    return ret;
}

// Hands its argument back unchanged, so that a warning can be part of a return statement.
int warn_result(int ret)
{
    OZL_WARN(ret == 0);
    return ret;
}

// Waits for the output to leave, then applies one change to the tty settings. A refused
// change leaves the settings as they were.
template <typename Change> int change_settings(sup_uart *UART_infos, Change change)
{
    int ret;
    // Bytes already queued must leave under the old settings, or the far end would receive them
    // garbled.
    OZL_CALL_ERRNO(POS, ret, ozl_tcdrain(UART_infos->fd));
    if (ret < 0)
        return warn_result(errno);
    struct termios2 termios_p;
    OZL_CALL_ERRNO(POS, ret, ozl_tcgetattr(UART_infos->fd, &termios_p));
    if (ret < 0)
        return warn_result(errno);
    // The change works on a local copy, so refusing it needs no undoing. Its result is passed on
    // as it is, without a warning.
    ret = change(&termios_p);
    if (ret != 0)
        return ret;
    OZL_CALL_ERRNO(POS, ret, ozl_tcsetattr(UART_infos->fd, 0, &termios_p));
    return ret < 0 ? warn_result(errno) : 0;
}

} // namespace

extern "C" int sup_uart_Init2(sup_uart *UART_infos, const char *device_name, uint32_t speed,
                              uint32_t flags, const sup_uart_status *status)
{
    OZL_ASSERT_TEXT(UART_infos != nullptr, "(UART_infos) != ((void *)0)");
    OZL_ASSERT_TEXT(device_name != nullptr, "(device_name) != ((void *)0)");
    // Clears the handlers too, and null handlers are what select the tty paths. A line that is
    // still open must be closed first, or its handles are lost.
    memset(UART_infos, 0, sizeof *UART_infos);
    UART_infos->fd = -1;
    // Copied before the back-end opens, because the connected callback may be called during the
    // opening.
    if (status != nullptr)
        UART_infos->status = *status;
    int ret = open_backend(UART_infos, device_name, speed, flags);
    if (ret != 0)
        return ret;
    // Set last, so that check_line does not accept a line whose opening failed. A connected
    // callback made during the opening runs before this point and must not use the line's checked
    // calls yet.
    UART_infos->magic = SUP_UART_MAGIC;
    return 0;
}

extern "C" int sup_uart_Init(sup_uart *UART_infos, const char *device_name, uint32_t speed,
                             uint32_t flags)
{
    return sup_uart_Init2(UART_infos, device_name, speed, flags, nullptr);
}

// Makes one successful read and stores its size: with *length 64 and 10 bytes waiting, it returns
// 0 and *length becomes 10. On failure *length keeps the requested size, so it must not be taken
// as a count.
extern "C" int sup_uart_Read_partial(sup_uart *UART_infos, void *buffer, uint32_t *length)
{
    check_line(UART_infos);
    // Answered here because a read of zero bytes would return 0 and be taken for the end of data
    // below.
    if (*length == 0)
        return 0;
    uint32_t remaining = *length;
    ssize_t ret;
    for (;;) {
        OZL_CALL_ERRNO(POS, ret, pos_read(UART_infos, buffer, remaining));
        if (ret >= 0 || errno != EINTR)
            break;
    }
    if (ret == 0)
        return warn_result(EIO);
    if (ret < 0)
        return warn_result(errno);
    *length = static_cast<uint32_t>(ret);
    return 0;
}

// The timeout matters only when the line has no peer at the start. With a descriptor present this
// is the same as sup_uart_Read_partial and can block without limit.
extern "C" int sup_uart_Read_partial_timeout(sup_uart *UART_infos, void *buffer, uint32_t *length,
                                             uint32_t timeout_us)
{
    check_line(UART_infos);
    if (UART_infos->fd >= 0 || *length == 0)
        return sup_uart_Read_partial(UART_infos, buffer, length);

    // No peer yet: the back-end waits for one, then the burst that follows is gathered.
    auto *bytes = static_cast<uint8_t *>(buffer);
    ssize_t ret;
    // Asking for a single byte lets the back-end block until a peer has connected and sent
    // something; the loop below then collects the rest under the timeout.
    OZL_CALL_ERRNO(POS, ret, pos_read(UART_infos, buffer, 1));
    if (ret == 0)
        return EIO;
    if (ret < 0)
        return warn_result(errno);
    OZL_ASSERT_TEXT(ret == 1, "ret == 1");
    uint32_t gathered = 1;
    while (gathered < *length) {
        // Fetched again on each pass, since the back-end may drop or replace the connection during
        // a read.
        const int fd = UART_infos->fd;
        if (fd < 0)
            break; // the peer went away again
        struct pollfd pfd = {fd, POLLIN, 0};
        // Limits the gap between bursts, not the whole call, as it starts afresh on each pass.
        // 20000 microseconds give 20000000 ns; timeout_us must stay below 1000000, because ppoll
        // refuses a nanosecond field of a whole second or more.
        const struct timespec timeout = {0, static_cast<long>(timeout_us) * 1000};
        OZL_CALL_ERRNO(POS, ret, ppoll(&pfd, 1, &timeout, nullptr));
        if (ret < 0) {
            // A signal ends the gathering with success, since at least one byte is already in the
            // buffer.
            if (errno == EINTR)
                break;
            return warn_result(errno);
        }
        if (ret == 0)
            break;
        OZL_CALL_ERRNO(POS, ret, pos_read(UART_infos, bytes + gathered, *length - gathered));
        if (ret < 0)
            return warn_result(errno);
        // End of data: hand over what was gathered; the next read reports the end.
        if (ret == 0)
            break;
        gathered += static_cast<uint32_t>(ret);
    }
    *length = gathered;
    return 0;
}

// Blocks until the whole length has arrived. If the data ends early, *length tells how much is
// valid: with 10 wanted and 6 received, remaining is 4, *length becomes 6 and the result is EIO.
extern "C" int sup_uart_Read(sup_uart *UART_infos, void *buffer, uint32_t *length)
{
    check_line(UART_infos);
    if (*length == 0)
        return warn_result(EIO);
    auto *bytes = static_cast<uint8_t *>(buffer);
    uint32_t remaining = *length;
    while (remaining > 0) {
        ssize_t ret;
        // The offset is what has arrived so far, so each read continues where the last one
        // stopped.
        OZL_CALL_ERRNO(POS, ret, pos_read(UART_infos, bytes + (*length - remaining), remaining));
        if (ret < 0 && errno == EINTR)
            continue;
        if (ret <= 0) {
            int err = ret == 0 ? EIO : errno;
            *length -= remaining;
            return err;
        }
        remaining -= static_cast<uint32_t>(ret);
    }
    return 0;
}

// Sends everything or returns an error, without telling how much had gone out before it.
extern "C" int sup_uart_Send(sup_uart *UART_infos, const void *buffer, uint32_t length)
{
    check_line(UART_infos);
    if (length == 0)
        return warn_result(EIO);
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    uint32_t remaining = length;
    while (remaining > 0) {
        ssize_t ret;
        // Short writes are normal here: the Bluetooth back-end takes the start of a packet one
        // byte per call.
        OZL_CALL_ERRNO(POS, ret, pos_write(UART_infos, bytes + (length - remaining), remaining));
        if (ret < 0 && errno == EINTR)
            continue;
        // A handler returns 0 when it can take no more, as a stopped socket line does; trying
        // again would loop forever.
        if (ret == 0)
            return EIO;
        if (ret < 0)
            return warn_result(errno);
        remaining -= static_cast<uint32_t>(ret);
    }
    return 0;
}

// Without a vector handler the pieces are sent in turn, and *sent counts only those that went out
// whole. With pieces of 4 and 8 bytes and a failure in the second, it stays at 4. An empty piece
// ends the call with EIO, because sup_uart_Send refuses a zero length.
extern "C" int sup_uart_Sendv(sup_uart *UART_infos, const struct iovec *iov, int iovcnt,
                              uint32_t *sent)
{
    check_line(UART_infos);
    *sent = 0;
    if (UART_infos->writev == nullptr) {
        for (int i = 0; i < iovcnt; ++i) {
            int res = sup_uart_Send(UART_infos, iov[i].iov_base, iov[i].iov_len);
            if (res != 0)
                return res;
            *sent += iov[i].iov_len;
        }
        return 0;
    }
    ssize_t len = 0;
    for (int i = 0; i < iovcnt; ++i)
        len += iov[i].iov_len;
    ssize_t ret;
    do {
        OZL_CALL_ERRNO(POS, ret, UART_infos->writev(UART_infos, iov, iovcnt));
    } while (ret < 0 && errno == EINTR);
    // A vector handler must take everything in one call; a short count or an error other than an
    // interruption fails here instead of being returned.
    OZL_ASSERT_TEXT(ret == len, "ret == len");
    *sent = static_cast<uint32_t>(ret);
    return 0;
}

extern "C" int sup_uart_Change_Speed(sup_uart *UART_infos, uint32_t speed)
{
    check_line(UART_infos);
    // A back-end's own handler comes before the socket test, so a socket line can still support
    // the setting.
    if (UART_infos->set_speed != nullptr)
        return UART_infos->set_speed(UART_infos, speed);
    if (is_socket(UART_infos))
        return 0;
    return change_settings(UART_infos, [speed](struct termios2 *termios_p) {
        int ret;
        OZL_CALL_ERRNUM(POS, ret, uart_set_speed(termios_p, speed));
        return ret;
    });
}

extern "C" int sup_uart_Change_Parity(sup_uart *UART_infos, uint32_t parity)
{
    check_line(UART_infos);
    if (UART_infos->set_parity != nullptr)
        return UART_infos->set_parity(UART_infos, parity);
    if (is_socket(UART_infos))
        return 0;
    // This refusal is negative, while errors from change_settings are positive, so callers should
    // test for non-zero. Values are 0 for none, 1 for odd and 2 for even.
    if (parity > 2)
        return warn_result(-EINVAL);
    // PARODD has a meaning only together with PARENB, so turning parity off can leave it as it is.
    return change_settings(UART_infos, [parity](struct termios2 *termios_p) {
        if (parity == 0)
            termios_p->c_cflag &= ~PARENB;
        else if (parity == 1)
            termios_p->c_cflag |= PARENB | PARODD;
        else
            termios_p->c_cflag = (termios_p->c_cflag | PARENB) & ~PARODD;
        return 0;
    });
}

extern "C" int sup_uart_Change_StopBitsNumber(sup_uart *UART_infos, uint32_t stop_bits)
{
    check_line(UART_infos);
    if (UART_infos->set_stop_bits != nullptr)
        return UART_infos->set_stop_bits(UART_infos, stop_bits);
    if (is_socket(UART_infos))
        return 0;
    // 0 means one stop bit and 2 means two; 1 is refused.
    if (stop_bits != 0 && stop_bits != 2)
        return warn_result(-EINVAL);
    return change_settings(UART_infos, [stop_bits](struct termios2 *termios_p) {
        if (stop_bits == 0)
            termios_p->c_cflag &= ~CSTOPB;
        else
            termios_p->c_cflag |= CSTOPB;
        return 0;
    });
}

// Switches hardware flow control by both RTS and CTS. Unlike change_settings it does not wait for
// the output, so it does not block behind a peer that holds the line.
extern "C" int sup_uart_RTS_Enable(sup_uart *UART_infos, uint32_t on)
{
    check_line(UART_infos);
    if (is_socket(UART_infos))
        return 0;
    struct termios2 termios_p;
    int ret;
    OZL_CALL_ERRNO(POS, ret, ozl_tcgetattr(UART_infos->fd, &termios_p));
    if (ret < 0)
        return warn_result(errno);
    if (on)
        termios_p.c_cflag |= CRTSCTS;
    else
        termios_p.c_cflag &= ~CRTSCTS;
    OZL_CALL_ERRNO(POS, ret, ozl_tcsetattr(UART_infos->fd, 0, &termios_p));
    return ret < 0 ? warn_result(errno) : 0;
}

extern "C" void sup_uart_RTS_Manage(sup_uart *UART_infos, uint32_t value)
{
    check_line(UART_infos);
    if (is_socket(UART_infos))
        return;
    const int fd = UART_infos->fd;
    int flags = 0;
    // The present state is read first so that the other modem lines, such as DTR, keep their level
    // when it is written back.
    if (ozl_dev_ioctl(fd, TIOCMGET, &flags) < 0) {
        OZL_REPORT(POS, "ret = ioctl(fd, 0x5415, &flags)", errno);
        return;
    }
    // The sense is inverted: a non-zero value drops RTS and zero raises it.
    if (value)
        flags &= ~TIOCM_RTS;
    else
        flags |= TIOCM_RTS;
    if (ozl_dev_ioctl(fd, TIOCMSET, &flags) < 0)
        OZL_REPORT(POS, "ret = ioctl(fd, 0x5418, &flags)", errno);
}

extern "C" int sup_uart_Flush(sup_uart *UART_infos, uint32_t flag)
{
    check_line(UART_infos);
    OZL_ASSERT_TEXT(flag <= SUP_UART_FLUSH_ALL, "flag>=0 && flag <=FLUSH_ALL");
    if (is_socket(UART_infos))
        return 0;
    // Passed on unchanged, so the flag must use the kernel's numbering: 0 discards input, 1 output
    // and 2 both.
    const int queue_selector = static_cast<int>(flag);
    int ret;
    OZL_CALL_ERRNO(POS, ret, ozl_tcflush(UART_infos->fd, queue_selector));
    return ret < 0 ? warn_result(errno) : 0;
}

extern "C" int sup_uart_Stop_UART(sup_uart *UART_infos)
{
    check_line(UART_infos);
    if (is_socket(UART_infos)) {
        // Marked before the handler wakes the reader, so that a task that wakes finds the line
        // stopped and does not wait again. The OR keeps the socket bit in place.
        __atomic_fetch_or(&UART_infos->kind, SUP_UART_KIND_STOPPED, __ATOMIC_SEQ_CST);
        return UART_infos->stop != nullptr ? UART_infos->stop(UART_infos) : 0;
    }
    // Index 0 is B0, which hangs up the line. Its result is kept for the return value, but the
    // cancel below runs even when the change fails.
    int ret = sup_uart_Change_Speed(UART_infos, 0);
    ozl_linux_sclose_cancel(UART_infos->ozl_linux_sfd);
    return ret;
}

// Does not check the magic number, so it also accepts a line whose opening failed; with no handle
// and no close handler it just returns 0.
extern "C" int sup_uart_close(sup_uart *UART_infos)
{
    OZL_ASSERT_TEXT(UART_infos != nullptr, "(UART_infos) != ((void *)0)");
    int ret = 0;
    if (UART_infos->ozl_linux_sfd != nullptr) {
        if (ozl_linux_sclose(UART_infos->ozl_linux_sfd) < 0)
            ret = errno;
        UART_infos->ozl_linux_sfd = nullptr;
        UART_infos->fd = -1;
    } else if (UART_infos->close != nullptr) {
        ret = UART_infos->close(UART_infos);
    }
    UART_infos->magic = 0;
    return ret;
}

// Callbacks are given to sup_uart_Init2 instead.
extern "C" int sup_uart_Register_Status_Callback(sup_uart *, void *, void *)
{
    return ENOSYS;
}

extern "C" int sup_uart_Set_Break(sup_uart *)
{
    return ENOSYS;
}

extern "C" int sup_uart_Reset_Break(sup_uart *)
{
    return ENOSYS;
}
