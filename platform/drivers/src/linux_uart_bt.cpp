// The Bluetooth line: a raw HCI socket carrying the H4 stream. The host writes H4 bytes in
// any pieces and each complete packet leaves in one write; received packets are handed out
// in the pieces the reader asks for.
#include "ozl/sup_uart_backends.h"

#include "ozl/ozl_assert.h"
#include "ozl/ozl_dev.h"
#include "ozl/ozl_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

OZL_LOG_DYN_DEFINE(uart_bt)

namespace
{

constexpr int kAfBluetooth = 31;
constexpr int kBtProtoHci = 1;
constexpr int kSolHci = 0;
constexpr int kHciFilter = 2;
// These requests pack direction, argument size, the letter 'H' and a number: 0x40000000, 4 << 16,
// 0x48 << 8 and 201 (0xC9) give 0x400448C9.
constexpr unsigned long kHciDevUp = 0x400448C9;
constexpr unsigned long kHciDevDown = 0x400448CA;
constexpr unsigned long kHciSetRaw = 0x400448DC;

// Packet types that the host may send; pos_write_bt drops other type bytes.
constexpr uint8_t kH4Command = 1;
constexpr uint8_t kH4Acl = 2;
constexpr uint8_t kH4Sco = 3;

// Has the layout of the start of the kernel's HCI socket address, so field order and widths are
// fixed.
struct hci_bind_addr {
    uint16_t family;
    uint16_t dev;
};

struct hci_filter {
    uint32_t type_mask;
    uint32_t event_mask[2];
    uint16_t opcode;
};
// The fields take 4 + 8 + 2 = 14 bytes, and alignment to 4 pads them to 16.
static_assert(sizeof(hci_filter) == 16);

// One "hci" line per process: one reader and one writer thread share these.
struct {
    // The bytes from head up to tail are still to be handed out; equal values mean the cache is
    // empty.
    size_t head;
    size_t tail;
    uint8_t data[POS_BT_PACKET_MAX];
} bt_cache;

struct {
    // Bytes collected so far, the type byte included; 0 means the next byte starts a packet.
    size_t count;
    size_t expected; // 0 while the header is incomplete
    uint8_t type;
    uint8_t buffer[POS_BT_PACKET_MAX];
} bt_packet;

// The line's stop writes to [1], and the reader polls [0] beside the socket.
int bt_stop_pipe[2] = {-1, -1};

int bluez_open_dev(int dev_id)
{
    int fd, ret;
    OZL_CALL_ERRNO(POS, fd, socket(kAfBluetooth, SOCK_RAW, kBtProtoHci));
    if (fd < 0)
        return -1;
    hci_bind_addr addr = {kAfBluetooth, static_cast<uint16_t>(dev_id)};
    OZL_CALL_ERRNO(POS, ret, bind(fd, (struct sockaddr *)&addr, sizeof(addr)));
    if (ret == 0) {
        // Every packet type and every event reaches the line.
        hci_filter filter = {0xFFFFFFFFu, {0xFFFFFFFFu, 0xFFFFFFFFu}, 0};
        OZL_CALL_ERRNO(POS, ret, setsockopt(fd, kSolHci, kHciFilter, &filter, sizeof(filter)));
    }
    if (ret < 0) {
        // The caller reads errno to learn why the opening failed, so it is kept across the close.
        int err = errno;
        OZL_CALL_ERRNO(POS, ret, close(fd));
        errno = err;
        return -1;
    }
    return fd;
}

// Used for the next opening; pos_bt_set_opener replaces it.
pos_bt_opener bt_opener = bluez_open_dev;

bool stopped(const sup_uart *uart)
{
    return (__atomic_load_n(&uart->kind, __ATOMIC_SEQ_CST) & SUP_UART_KIND_STOPPED) != 0;
}

// Refills the cache with the next packet; false once the line was stopped.
bool bt_fill_cache(sup_uart *uart)
{
    // Waiting on the pipe as well lets a stop wake a reader while the controller is silent.
    struct pollfd fds[2] = {{uart->fd, POLLIN, 0}, {bt_stop_pipe[0], POLLIN, 0}};
    for (;;) {
        if (stopped(uart))
            return false;
        int n = ozl_dev_poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // The stop byte is never read out, so the pipe stays readable and later waits end here
        // too. It is tested before the socket, so a stop wins over a waiting packet.
        if (n > 0 && (fds[1].revents & POLLIN))
            return false;
        break;
    }
    bt_cache.head = 0;
    ssize_t ret;
    do {
        // Asks for the full cache size because a raw HCI socket gives one packet per read and
        // discards what does not fit.
        ret = ozl_dev_read(uart->fd, bt_cache.data, sizeof bt_cache.data);
    } while (ret < 0 && errno == EINTR);
    bt_cache.tail = ret > 0 ? static_cast<size_t>(ret) : 0;
    OZL_ASSERT_TEXT(bt_cache.tail > 0, "bt_cache.tail > 0");
    return true;
}

ssize_t pos_read_bt(sup_uart *uart, void *buffer, size_t length)
{
    // Cached bytes are handed out even after a stop; only an empty cache leads to the 0, which
    // sup_uart_Read turns into EIO. A 7-byte packet read as 1, 2 and 4 bytes needs a single
    // refill.
    if (bt_cache.head == bt_cache.tail && !bt_fill_cache(uart))
        return 0;
    size_t n = std::min(bt_cache.tail - bt_cache.head, length);
    memcpy(buffer, bt_cache.data + bt_cache.head, n);
    bt_cache.head += n;
    return static_cast<ssize_t>(n);
}

// Collects one byte of the packet header; sets the expected length once it is known.
ssize_t bt_take_header_byte(uint8_t byte)
{
    bt_packet.buffer[bt_packet.count++] = byte;
    if (bt_packet.type == kH4Acl) {
        // An ACL header is the type, a 2-byte handle and a 2-byte length, low byte first. For 02
        // 01 20 05 00 the length is 5, so 10 bytes are expected in all.
        if (bt_packet.count == 5) {
            size_t expected = (bt_packet.buffer[3] | (bt_packet.buffer[4] << 8)) + 5u;
            // The length field can announce up to 65535 bytes, so it is checked before payload is
            // copied into the buffer. A count of 0 tells pos_write_bt that the packet was refused.
            if (expected > POS_BT_PACKET_MAX) {
                OZL_LOG(uart_bt, 1, "Invalid BT packet : too big : %d\n",
                        static_cast<int>(expected));
                bt_packet.count = 0;
                bt_packet.expected = 0;
                return 1;
            }
            bt_packet.expected = expected;
        }
    } else if (bt_packet.count == 4) {
        // Commands and SCO packets have a one-byte length in fourth place, so the total is at most
        // 255 + 4 = 259.
        bt_packet.expected = bt_packet.buffer[3] + 4u;
    }
    return 1;
}

// Returns how many bytes it took, often fewer than offered, and relies on sup_uart_Send to call
// again with the rest. The command 01 03 0C 00 takes four calls: one for the type and three for
// the header, the last of which sends it.
ssize_t pos_write_bt(sup_uart *uart, const void *buffer, size_t length)
{
    if (length == 0)
        return 0;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    ssize_t consumed;
    if (bt_packet.count == 0) {
        const uint8_t type = bytes[0];
        if (type != kH4Command && type != kH4Acl && type != kH4Sco) {
            OZL_LOG(uart_bt, 1, "Invalid BT packet %d\n", type);
            // Reports the bad byte as taken, so that the sender moves on to the next one.
            return 1;
        }
        bt_packet.type = type;
        bt_packet.buffer[0] = type;
        bt_packet.count = 1;
        return 1;
    }
    if (bt_packet.expected == 0) {
        consumed = bt_take_header_byte(bytes[0]);
        if (bt_packet.count == 0)
            return consumed; // refused
    } else {
        // Stops at the end of this packet; bytes of a following one are left for the next call.
        size_t n = std::min(length, bt_packet.expected - bt_packet.count);
        memcpy(bt_packet.buffer + bt_packet.count, bytes, n);
        bt_packet.count += n;
        consumed = static_cast<ssize_t>(n);
    }
    // Also reached straight from the header, so a packet without payload leaves as soon as its
    // length is known.
    if (bt_packet.expected == 0 || bt_packet.count != bt_packet.expected)
        return consumed;
    ssize_t ret;
    OZL_CALL_ERRNO(POS, ret, ozl_dev_write(uart->fd, bt_packet.buffer, bt_packet.count));
    bt_packet.count = 0;
    bt_packet.expected = 0;
    // The result counts the bytes taken in this call, not the packet: if the last 3 bytes complete
    // a packet of 10, it is 3.
    return ret < 0 ? -1 : consumed;
}

// A packet handed over as a vector leaves in one write, as the socket wants it.
ssize_t pos_writev_bt(sup_uart *uart, const struct iovec *iov, int iovcnt)
{
    uint8_t packet[POS_BT_PACKET_MAX];
    size_t len = 0;
    for (int i = 0; i < iovcnt; ++i) {
        // Written as a subtraction so that a huge iov_len cannot overflow a sum; len never exceeds
        // the array.
        if (iov[i].iov_len > sizeof packet - len) {
            errno = EMSGSIZE;
            return -1;
        }
        memcpy(packet + len, iov[i].iov_base, iov[i].iov_len);
        len += iov[i].iov_len;
    }
    return ozl_dev_write(uart->fd, packet, len);
}

int pos_stop_bt(sup_uart *)
{
    const char byte = 0;
    return write(bt_stop_pipe[1], &byte, 1) == 1 ? 0 : errno;
}

void bt_reset_state()
{
    bt_cache.head = 0;
    bt_cache.tail = 0;
    bt_packet.count = 0;
    bt_packet.expected = 0;
}

// Closes the pipe and clears state shared by the whole process, so the reader and writer must have
// left their calls before.
int pos_close_bt(sup_uart *uart)
{
    int ret = ozl_dev_close(uart->fd) < 0 ? errno : 0;
    uart->fd = -1;
    close(bt_stop_pipe[0]);
    close(bt_stop_pipe[1]);
    bt_stop_pipe[0] = bt_stop_pipe[1] = -1;
    bt_reset_state();
    return ret;
}

// These requests take the number itself in place of a pointer.
int controller_ioctl(int fd, unsigned long request, int value)
{
    return ozl_dev_ioctl(fd, request, reinterpret_cast<void *>(static_cast<intptr_t>(value)));
}

int pos_open_bt_generic(sup_uart *UART_infos, const char *device_name)
{
    // Skips the letters "hci", so "hci1" gives 1; a name without digits gives 0.
    const int dev_id = atoi(device_name + 3);
    UART_infos->fd = bt_opener(dev_id);
    if (UART_infos->fd < 0) {
        int err = errno;
        OZL_REPORT(POS, "UART_infos->fd = bluez_open_dev(dev_id)", errno);
        UART_infos->fd = -1;
        return err;
    }
    // The controller is taken down, switched to raw mode and brought up again in that order, so it
    // is already raw when it starts.
    int ret = controller_ioctl(UART_infos->fd, kHciDevDown, dev_id);
    if (ret < 0) {
        OZL_REPORT(POS,
                   "ret = ioctl(UART_infos->fd, (((1U) << (((0+8)+8)+14)) | ((('H')) << "
                   "(0+8)) | (((202)) << 0) | ((((sizeof(int)))) << ((0+8)+8))), dev_id)",
                   errno);
    } else {
        ret = controller_ioctl(UART_infos->fd, kHciSetRaw, 1);
        OZL_ASSERT_TEXT(ret == 0, "\"no CAP_NET_ADMIN right ???\\n\" && ret == 0");
        ret = controller_ioctl(UART_infos->fd, kHciDevUp, dev_id);
        if (ret < 0)
            OZL_REPORT(POS,
                       "ret = ioctl(UART_infos->fd, (((1U) << (((0+8)+8)+14)) | ((('H')) "
                       "<< (0+8)) | (((201)) << 0) | ((((sizeof(int)))) << ((0+8)+8))), "
                       "dev_id)",
                       errno);
    }
    // Created last, so the failures before it have no pipe to close. Setting ret to -1 sends this
    // failure through the same cleanup.
    if (ret == 0 && pipe2(bt_stop_pipe, O_CLOEXEC) != 0) {
        OZL_REPORT(POS, "ret = pipe2(bt_stop_pipe, O_CLOEXEC)", errno);
        ret = -1;
    }
    if (ret < 0) {
        int err = errno;
        ozl_dev_close(UART_infos->fd);
        UART_infos->fd = -1;
        return err;
    }
    // The cache and the half-built packet outlive a line, so leftovers must not reach the new one.
    bt_reset_state();
    UART_infos->kind |= SUP_UART_KIND_SOCKET;
    UART_infos->read = pos_read_bt;
    UART_infos->write = pos_write_bt;
    UART_infos->writev = pos_writev_bt;
    UART_infos->close = pos_close_bt;
    UART_infos->stop = pos_stop_bt;
    // Called once all handlers are in place.
    if (UART_infos->status.connected != nullptr)
        UART_infos->status.connected(UART_infos, UART_infos->status.context);
    return 0;
}

} // namespace

extern "C" int pos_open_bt(sup_uart *uart, const char *device_name, uint32_t)
{
    return pos_open_bt_generic(uart, device_name);
}

// Refuses every name, with a negative error where pos_open_bt gives positive ones; sup_uart_Init2
// only tests for non-zero.
extern "C" int pos_open_bt_syspath(sup_uart *, const char *, uint32_t)
{
    OZL_LOG(uart_bt, 1, "%s: type TYPE_SYSPATH invalid here\n", "pos_open_bt_generic");
    return -EINVAL;
}

// Null restores the default. An opener must return a descriptor, or a negative value with errno
// set, because pos_open_bt_generic returns that errno.
extern "C" void pos_bt_set_opener(pos_bt_opener opener)
{
    bt_opener = opener != nullptr ? opener : bluez_open_dev;
}
