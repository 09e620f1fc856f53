/*
 * Runs the ozl_eth and ozl_bnep calls against real TAP interfaces of the kernel. Each case moves
 * into a network namespace of its own and is skipped where that or a TAP interface is not
 * permitted. A raw packet socket plays the network side: what the code writes to the interface is
 * received there, and what the socket sends comes out at the code under test. For BNEP the frames
 * arrive in a callback on another thread, which stores them in sender_calls for the test to wait
 * on.
 */
#include "ozl/ozl_bnep.h"
#include "ozl/ozl_eth.h"

#include "eventually.h"
#include "platform_threads.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kTestEtherType = 0x88B5; // local experimental

// TAP interfaces need the clone device and CAP_NET_ADMIN: probe both once.
bool tap_available(std::string *why)
{
    int fd = open("/dev/net/tun", O_RDWR);
    if (fd < 0) {
        *why = "no /dev/net/tun here: " + std::string(strerror(errno));
        return false;
    }
    struct ifreq ifr {
    };
    // At most 13 characters, as in ozlprobe99999, which fits the kernel's limit of 15; the process
    // id keeps parallel runs apart.
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "ozlprobe%d", getpid() % 100000);
    ifr.ifr_flags = 0x1002; // TAP without packet information
    // Being able to open the device is not enough: creating the interface is the step that needs
    // the capability.
    const bool ok = ioctl(fd, TUNSETIFF, &ifr) == 0;
    if (!ok)
        *why =
            "cannot create a TAP interface (CAP_NET_ADMIN needed): " + std::string(strerror(errno));
    // The interface is not persistent, so closing the descriptor removes it.
    close(fd);
    return ok;
}

// The board's clone device is the host's.
void link_clone_device()
{
    const auto &board = testing_drivers::platform_board();
    board.mkdir("/dev/net");
    // The board tree lasts for the whole process, so from the second case on the link exists
    // already and symlink just fails.
    symlink("/dev/net/tun", board.path("/dev/net/tun").c_str());
}

bool set_up(const std::string &name)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr {
    };
    strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    // The present flags are read first so that adding IFF_UP keeps the others.
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

Bytes hwaddr_of(const std::string &name)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr {
    };
    strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    // Stays empty when the interface cannot be queried, so a comparison with a real address fails
    // and a caller can poll.
    Bytes mac;
    if (ioctl(s, SIOCGIFHWADDR, &ifr) == 0)
        mac.assign(ifr.ifr_hwaddr.sa_data, ifr.ifr_hwaddr.sa_data + 6);
    close(s);
    return mac;
}

bool wait_for_interface(const std::string &name, bool present)
{
    // Polls for about 3 s: 300 rounds of 10 ms.
    for (int i = 0; i < 300; ++i) {
        if ((if_nametoindex(name.c_str()) != 0) == present)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // Reached only when the interface has not come to the wanted state in time.
    return false;
}

// A raw packet socket on one interface: sends frames out of it, sees frames it receives.
class PacketSocket
{
  public:
    explicit PacketSocket(const std::string &name)
    {
        fd_ = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
        sockaddr_ll addr{};
        addr.sll_family = AF_PACKET;
        addr.sll_protocol = htons(ETH_P_ALL);
        // The interface must exist by now: index 0 would bind the socket to every interface.
        addr.sll_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
        bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        // 200 ms for each recv, so the ten tries of receive() add up to about 2 s.
        timeval tv = {0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~PacketSocket() { close(fd_); }
    void send_frame(const Bytes &frame) { send(fd_, frame.data(), frame.size(), 0); }
    // The next frame of that EtherType, or nothing within about 2 s.
    Bytes receive(uint16_t ether_type)
    {
        uint8_t buf[2048];
        for (int i = 0; i < 10; ++i) {
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // A time-out gives -1 and fails the length check, as does anything shorter than the
            // 14-byte Ethernet header. The type sits in bytes 12 and 13, high byte first: 0x88,
            // 0xB5 gives 0x88B5.
            if (n >= 14 && (buf[12] << 8 | buf[13]) == ether_type)
                return Bytes(buf, buf + n);
        }
        return {};
    }

  private:
    int fd_;
};

// Builds destination, source, type and payload in wire order. The payload counts up from marker,
// so 46 bytes from 0xA0 run to 0xCD and a lost or shifted byte shows in a comparison.
Bytes frame(const Bytes &dst, const Bytes &src, uint16_t type, size_t payload, uint8_t marker)
{
    Bytes f = dst;
    f.insert(f.end(), src.begin(), src.end());
    f.push_back(static_cast<uint8_t>(type >> 8));
    f.push_back(static_cast<uint8_t>(type));
    for (size_t i = 0; i < payload; ++i)
        f.push_back(static_cast<uint8_t>(marker + i));
    return f;
}

class Tap : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The interfaces are system-wide objects: a namespace of the case's own keeps two test
        // runs on one machine apart.
        home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        // Moves only the calling thread, which is why the namespace to return to is taken from
        // thread-self.
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "needs a private network namespace: " << strerror(errno);
        std::string why;
        if (!tap_available(&why))
            GTEST_SKIP() << why;
        link_clone_device();
    }
    // Back to the namespace the case began in, for the cases that follow in this process.
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp; without a saved namespace there is nothing to
        // go back to.
        if (home_ < 0)
            return;
        EXPECT_EQ(setns(home_, CLONE_NEWNET), 0) << strerror(errno);
        close(home_);
    }

    int home_ = -1;
};

TEST_F(Tap, GenericInterfaceCarriesFramesBothWays)
{
    char twenty[32];
    // 3 letters and 12 digits make 15 characters, and ABCDE brings the name to 20. Process 1234
    // gives ozl000000001234ABCDE, of which the interface must keep ozl000000001234.
    snprintf(twenty, sizeof twenty, "ozl%012dABCDE", getpid());
    const std::string name(twenty, 15); // the kernel's limit
    const Bytes mac = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
    int fd = -1;
    ASSERT_EQ(ozl_eth_open(&fd, twenty, mac.data()), 0);
    ASSERT_NE(if_nametoindex(name.c_str()), 0u) << name;
    EXPECT_EQ(hwaddr_of(name), mac);
    // The interface must be up before frames can pass, so this comes before the socket is used.
    ASSERT_TRUE(set_up(name));
    PacketSocket wire(name);

    const Bytes into = frame({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, mac, kTestEtherType, 50, 7);
    // Header and payload are passed separately, and the result counts the payload alone: 50, not
    // 64.
    EXPECT_EQ(ozl_eth_write(&fd, into.data(), into.data() + 14, 50), 50);
    EXPECT_EQ(wire.receive(kTestEtherType), into);

    const Bytes out = frame(mac, {0x02, 1, 2, 3, 4, 5}, kTestEtherType, 46, 0x40);
    wire.send_frame(out);
    uint8_t header[14], payload[1600];
    int n;
    // The kernel may send frames of its own on a new interface, such as IPv6 discovery; they are
    // read and dropped. A negative result ends the loop and fails the check below.
    do {
        n = ozl_eth_read(&fd, header, payload, sizeof payload);
    } while (n >= 0 && (header[12] << 8 | header[13]) != kTestEtherType);
    ASSERT_EQ(n, 46);
    EXPECT_EQ(Bytes(header, header + 14), Bytes(out.begin(), out.begin() + 14));
    EXPECT_EQ(Bytes(payload, payload + 46), Bytes(out.begin() + 14, out.end()));
    EXPECT_EQ(ozl_eth_close(&fd), 0);

    testing_board::BoardTree empty; // no clone device at all
    EXPECT_EQ(ozl_eth_open(&fd, "ozlnone", mac.data()), -ENODEV);
}

// The arguments of one callback. The bytes are copied during the call, and has_data tells a null
// pointer from an empty buffer.
struct Call {
    uint32_t zero;
    uint16_t protocol;
    Bytes data;
    bool has_data;
    uint16_t length;
    uint32_t phase;
};

// Filled by the callback and read by the test, both under lock.
struct Calls {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Call> calls;
};
Calls sender_calls;

void sender(uint32_t zero, uint16_t protocol, const uint8_t *data, uint16_t length, uint32_t phase)
{
    std::lock_guard<std::mutex> guard(sender_calls.lock);
    sender_calls.calls.push_back({zero, protocol,
                                  data != nullptr ? Bytes(data, data + length) : Bytes(),
                                  data != nullptr, length, phase});
    sender_calls.changed.notify_all();
}

// Does nothing; it only gives the test a second, different callback to register.
void other_sender(uint32_t, uint16_t, const uint8_t *, uint16_t, uint32_t) {}

TEST_F(Tap, BnepSenderJoinsTheStackToTheInterface)
{
    const uint8_t bdaddr[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x12}; // Bluetooth order
    EXPECT_EQ(ozl_bnep_set_sender(nullptr, bdaddr), 0);             // stopped: nothing starts
    EXPECT_EQ(ozl_bnep_data_available(0, 0x0800, bdaddr, 6, bdaddr, bdaddr), -1);

    ASSERT_EQ(ozl_bnep_set_sender(sender, bdaddr), 0);
    ASSERT_TRUE(wait_for_interface("bnep", true));
    // The sender thread names the interface's address just after creating it.
    const Bytes hwaddr{0x12, 0x22, 0x33, 0x44, 0x55, 0x66};
    testing_board::eventually([&] { return hwaddr_of("bnep") == hwaddr; });
    EXPECT_EQ(hwaddr_of("bnep"), hwaddr);
    // Comes after the address check and before the socket is opened, so the test frame meets an
    // interface that is up.
    ASSERT_TRUE(set_up("bnep"));
    PacketSocket wire("bnep");

    // Out of the interface: a 60-byte IPv4 frame reaches the callback in three calls.
    const Bytes out =
        frame({0x12, 0x22, 0x33, 0x44, 0x55, 0x66}, {0x02, 9, 9, 9, 9, 9}, 0x0800, 46, 0xA0);
    wire.send_frame(out);
    std::vector<Call> ours;
    {
        std::unique_lock<std::mutex> guard(sender_calls.lock);
        // Each wake scans all calls again from the start, since the three calls of our frame may
        // arrive one by one.
        sender_calls.changed.wait_for(guard, 5s, [&] {
            // Other traffic of the new interface (IPv6 and the like) is skipped.
            ours.clear();
            const auto &c = sender_calls.calls;
            // Written as i + 2 < size because size - 2 would wrap around for fewer than two calls.
            // It also makes sure that the whole group of three is there.
            for (size_t i = 0; i + 2 < c.size(); ++i)
                if (c[i].phase == 0 && c[i].protocol == 0x0800 && c[i + 1].data.size() == 46 &&
                    c[i + 1].data[0] == 0xA0)
                    ours.assign(c.begin() + static_cast<long>(i),
                                c.begin() + static_cast<long>(i) + 3);
            return !ours.empty();
        });
    }
    // On a time-out ours is empty and the test stops here, before the elements are used.
    ASSERT_EQ(ours.size(), 3u);
    EXPECT_EQ(ours[0].zero, 0u);
    EXPECT_FALSE(ours[0].has_data);
    EXPECT_EQ(ours[0].length, 0);
    // The protocol comes with the opening call only; the data call carries 0 and the 46 payload
    // bytes without their Ethernet header.
    EXPECT_EQ(ours[1].protocol, 0);
    EXPECT_EQ(ours[1].length, 46);
    EXPECT_EQ(ours[1].data, Bytes(out.begin() + 14, out.end()));
    EXPECT_EQ(ours[1].phase, 1u);
    EXPECT_FALSE(ours[2].has_data);
    EXPECT_EQ(ours[2].phase, 2u);

    // Into the interface: the addresses are turned into Ethernet order.
    const uint8_t dst[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const uint8_t src[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x02};
    const uint8_t payload[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    // 18 is the whole frame: the 14-byte header and 4 bytes of payload.
    EXPECT_EQ(ozl_bnep_data_available(0, kTestEtherType, payload, 4, dst, src), 18);
    // Both addresses come out reversed, the type is high byte first, and the payload keeps its
    // order. The frame arrives without padding.
    EXPECT_EQ(wire.receive(kTestEtherType),
              (Bytes{0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x02, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x88,
                     0xB5, 0xDE, 0xAD, 0xBE, 0xEF}));

    // A second callback is accepted while the sender runs. The stop that follows is expected to
    // return -1, and a stop once the interface is gone returns 0, like the one at the start.
    EXPECT_EQ(ozl_bnep_set_sender(other_sender, bdaddr), 0);
    EXPECT_EQ(ozl_bnep_set_sender(nullptr, bdaddr), -1);
    // The interface does not have to be gone when the stop returns, so its removal is waited for
    // before the stopped state is checked.
    EXPECT_TRUE(wait_for_interface("bnep", false));
    EXPECT_EQ(ozl_bnep_data_available(0, kTestEtherType, payload, 4, dst, src), -1);
    EXPECT_EQ(ozl_bnep_set_sender(nullptr, bdaddr), 0);
}

} // namespace
