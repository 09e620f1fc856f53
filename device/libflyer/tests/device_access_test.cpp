/*
 * Exercises GPIO files, timers, inotify watches and uevent handling. The GPIO, inotify and uevent
 * socket cases work inside a temporary board tree, so paths such as /update resolve there and not
 * on the host. The uevent cases share message(), which builds the raw zero-separated text. It goes
 * either straight to the parser or through a Unix datagram socket that takes the place of the
 * kernel's netlink socket.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board_tree.h"
#include "flyer/gpio.h"
#include "flyer/uevent.h"
#include "flyer/watch.h"

namespace
{

bool readable(int fd)
{
    // A zero time-out makes poll() report the present state without waiting.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

TEST(Gpio, ValueFilesReadAndWrite)
{
    testing_board::BoardTree tree;
    const std::string value = std::string(DRONE_GPIO_ROOT) + "/led_red/value";
    tree.write(value, "0\n");
    tree.write(std::string(DRONE_GPIO_ROOT) + "/led_red/edge", "none");
    EXPECT_EQ(drone_gpio_in("led_red"), 0);
    EXPECT_EQ(drone_gpio_out("led_red", 1), 0);
    EXPECT_EQ(tree.read(value), "1\n");
    EXPECT_EQ(drone_gpio_in("led_red"), 1);

    int fd = drone_gpio_open_out("led_red");
    ASSERT_GE(fd, 0);
    // Writing twice through one descriptor must leave a single "0\n". A second write that carried
    // on from the file offset of the first would leave two lines.
    EXPECT_EQ(drone_gpio_set_value(fd, 0), 0);
    EXPECT_EQ(drone_gpio_set_value(fd, 0), 0);
    EXPECT_EQ(tree.read(value), "0\n");
    EXPECT_EQ(drone_gpio_close(fd), fd);

    drone_gpio_monitor monitor;
    ASSERT_EQ(drone_gpio_monitor_create("led_red", &monitor), 0);
    // Sysfs signals a GPIO edge as POLLPRI with POLLERR; POLLIN would be ready at all times on
    // such a file.
    EXPECT_EQ(monitor.events, POLLPRI | POLLERR);
    EXPECT_EQ(drone_gpio_get_value(monitor.fd), 0);
    // The monitor's descriptor has already been read once, so this change is seen only if each
    // read starts again at the beginning of the file.
    tree.write(value, "1\n");
    EXPECT_EQ(drone_gpio_get_value(monitor.fd), 1);
    drone_gpio_monitor_destroy(&monitor);
    EXPECT_EQ(monitor.fd, -1);

    EXPECT_EQ(drone_gpio_edge_set("led_red", "both"), 0);
    EXPECT_EQ(tree.read(std::string(DRONE_GPIO_ROOT) + "/led_red/edge"), "both");
    EXPECT_EQ(drone_gpio_in("missing"), -1);
    EXPECT_EQ(drone_gpio_set_value(-1, 1), -1);
    EXPECT_EQ(drone_gpio_get_value(-1), -1);
    EXPECT_EQ(drone_gpio_monitor_create("missing", &monitor), -1);
    EXPECT_EQ(monitor.fd, -1);
    EXPECT_EQ(drone_gpio_close(-1), -1);
}

TEST(Timer, ArmingWithZeroLeavesAnExpiredTimerQuiet)
{
    int fd = drone_timer_create();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(drone_timer_arm(fd, 1), 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    // The expiration seen by poll() has not been read. Arming with 0 must therefore both consume
    // it and leave the timer disarmed, or the descriptor would stay readable.
    EXPECT_EQ(drone_timer_arm(fd, 0), 0);
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(drone_timer_destroy(fd), fd);
    int64_t before = drone_gettime_ms();
    usleep(2000);
    // Both readings are cut to whole milliseconds, yet a sleep of at least 2 ms still moves the
    // result by at least 2.
    EXPECT_GE(drone_gettime_ms(), before + 2);
}

TEST(Inotify, EachEventReachesTheCallback)
{
    testing_board::BoardTree tree;
    tree.mkdir("/update");
    // The watch has to exist before the files are written, since inotify reports only what happens
    // afterwards.
    int fd = drone_inotify_create("/update", IN_CREATE);
    ASSERT_GE(fd, 0);
    tree.write("/update/a.kfw", "");
    tree.write("/update/b.kfw", "");
    std::vector<std::string> names;
    ASSERT_TRUE(readable(fd));
    // Both creations are queued by now, so this one call has to walk two records and deliver them
    // in order.
    EXPECT_EQ(drone_inotify_process_fd(
                  fd,
                  [](const inotify_event *e, void *u) {
                      // A lambda used as a C callback cannot capture, so the vector travels
                      // through userdata. The name is copied into it because the event does not
                      // outlive the callback.
                      static_cast<std::vector<std::string> *>(u)->push_back(e->name);
                  },
                  &names),
              0);
    EXPECT_EQ(names, (std::vector<std::string>{"a.kfw", "b.kfw"}));
    drone_inotify_destroy(fd);
    EXPECT_EQ(drone_inotify_create("/nowhere", IN_CREATE), -1);
}

// A message as the kernel sends it: a summary line, then NAME=value texts.
std::string message(const std::vector<std::string> &texts)
{
    // Assigning from a literal stops at its first zero byte, so the terminator of the summary line
    // comes from the push_back below.
    std::string out = "add@/devices/usb1\0";
    out.push_back('\0');
    for (const std::string &t : texts) {
        out += t;
        out.push_back('\0');
    }
    return out;
}

TEST(Uevent, ParserKeepsSixtyFourOtherProperties)
{
    std::vector<std::string> texts = {"ACTION=add", "DEVPATH=/devices/usb1", "SUBSYSTEM=usb"};
    // P0 to P63 take the 64 places and P64 to P69 find none. ACTION, DEVPATH and SUBSYSTEM have
    // fields of their own and use up no place.
    for (int i = 0; i < 70; i++)
        texts.push_back("P" + std::to_string(i) + "=" + std::to_string(i));
    // A second ACTION after the table has filled up must not change the event, which still has to
    // read as an add.
    texts.push_back("ACTION=remove");
    std::string m = message(texts);
    drone_uevent event;
    ASSERT_EQ(drone_uevent_parse(m.data(), m.size(), &event), 1);
    EXPECT_EQ(event.action, DRONE_UEVENT_ADD);
    EXPECT_STREQ(event.devpath, "/devices/usb1");
    EXPECT_STREQ(event.subsystem, "usb");
    EXPECT_EQ(event.nprops, DRONE_UEVENT_MAX_PROPS);
    EXPECT_STREQ(drone_uevent_property_get(&event, "P63"), "63");
    EXPECT_EQ(drone_uevent_property_get(&event, "P64"), nullptr);
}

TEST(Uevent, ParserNeedsActionPathAndSubsystem)
{
    struct Case {
        std::vector<std::string> texts;
        int usable;
        int action;
    };
    // An unknown action such as bind still makes a usable event, reported as OTHER. A missing path
    // or subsystem makes the message unusable, but the action that was found is still set.
    const Case cases[] = {
        {{"ACTION=change", "DEVPATH=/d", "SUBSYSTEM=net"}, 1, DRONE_UEVENT_CHANGE},
        {{"ACTION=move", "DEVPATH=/d", "SUBSYSTEM=net"}, 1, DRONE_UEVENT_MOVE},
        {{"ACTION=bind", "DEVPATH=/d", "SUBSYSTEM=net"}, 1, DRONE_UEVENT_OTHER},
        {{"ACTION=add", "SUBSYSTEM=net"}, 0, DRONE_UEVENT_ADD},
        {{"DEVPATH=/d", "SUBSYSTEM=net"}, 0, 0},
        {{"ACTION=add", "DEVPATH=/d"}, 0, DRONE_UEVENT_ADD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.texts[0]);
        std::string m = message(c.texts);
        // Left uninitialised on purpose of the check: the action compared below, even for an
        // unusable message, has to be written by the parser.
        drone_uevent event;
        EXPECT_EQ(drone_uevent_parse(m.data(), m.size(), &event), c.usable);
        EXPECT_EQ(event.action, c.action);
    }
    // A last text without its terminating zero is dropped.
    std::string cut = message({"ACTION=add", "DEVPATH=/d"}) + "SUBSYSTEM=net";
    drone_uevent event;
    EXPECT_EQ(drone_uevent_parse(cut.data(), cut.size(), &event), 0);
}

TEST(Uevent, OnlyTheKernelIsASender)
{
    struct Case {
        const char *name;
        bool has_cred;
        uid_t uid;
        pid_t pid;
        uint32_t port;
        int kernel;
    };
    // Each refused row differs from the kernel's row in one respect: no credentials, a process id,
    // a user id or a port. One wrong value is enough to refuse a sender.
    const Case cases[] = {{"kernel", true, 0, 0, 0, 1},
                          {"no credentials", false, 0, 0, 0, 0},
                          {"root process", true, 0, 1234, 0, 0},
                          {"user with port 0", true, 1000, 0, 0, 0},
                          {"user port", true, 0, 0, 1234, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // ucred holds pid, uid and gid in that order, while Case lists uid before pid.
        ucred cred{c.pid, c.uid, 0};
        EXPECT_EQ(drone_uevent_sender_is_kernel(c.has_cred ? &cred : nullptr, c.port), c.kernel);
    }
}

// Under a board root the simulated kernel sends from its own socket; any other sender is a
// user process.
TEST(Uevent, OnTheBoardOnlyTheKernelsSocketDeliversEvents)
{
    testing_board::BoardTree tree;
    // bind() creates the socket's file but not its folder, so /dev must exist first.
    tree.mkdir("/dev");
    int fd = drone_uevent_open(128 * 1024);
    ASSERT_GE(fd, 0);
    struct Case {
        const char *name;
        const char *from;
        int calls;
    };
    const Case cases[] = {{"the kernel's socket", DRONE_UEVENT_BOARD_KERNEL, 1},
                          {"another bound socket", "/dev/uevent.user", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un from{};
        from.sun_family = AF_UNIX;
        snprintf(from.sun_path, sizeof(from.sun_path), "%s", tree.path(c.from).c_str());
        // The bound address is what sets the two senders apart, as the message they send is the
        // same.
        ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr *>(&from), sizeof(from)), 0);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        snprintf(to.sun_path, sizeof(to.sun_path), "%s",
                 tree.path(DRONE_UEVENT_BOARD_SOCKET).c_str());
        std::string m = message({"ACTION=add", "DEVPATH=/d", "SUBSYSTEM=net"});
        ASSERT_EQ(
            sendto(sender, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
            static_cast<ssize_t>(m.size()));
        int calls = 0;
        // Cleared so that the value checked below was set by this round's processing.
        errno = 0;
        drone_uevent_process(
            fd, [](const drone_uevent *, void *u) { ++*static_cast<int *>(u); }, &calls);
        EXPECT_EQ(calls, c.calls);
        // After the kernel's message the queue runs empty, which leaves EAGAIN. A refused sender
        // stops processing with EIO.
        EXPECT_EQ(errno, c.calls == 0 ? EIO : EAGAIN);
        close(sender);
        // Closing a bound Unix socket leaves its file behind, so it is removed by name.
        unlink(from.sun_path);
    }
    EXPECT_EQ(drone_uevent_close(fd), fd);
}

TEST(Uevent, AMessageFromAUserProcessEndsProcessing)
{
    testing_board::BoardTree tree;
    tree.mkdir("/dev");
    int fd = drone_uevent_open(128 * 1024);
    ASSERT_GE(fd, 0);
    // This sender is never bound, so its datagram carries no source address that could match the
    // kernel's socket.
    int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s",
             tree.path(DRONE_UEVENT_BOARD_SOCKET).c_str());
    std::string m = message({"ACTION=add", "DEVPATH=/d", "SUBSYSTEM=net"});
    ASSERT_EQ(
        sendto(sender, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)),
        static_cast<ssize_t>(m.size()));
    int calls = 0;
    errno = 0;
    // The refused datagram is still taken off the queue: this call returns a positive number
    // without running the callback, and the next one finds nothing and returns -1.
    EXPECT_GT(drone_uevent_process(
                  fd, [](const drone_uevent *, void *u) { ++*static_cast<int *>(u); }, &calls),
              0);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(drone_uevent_process(
                  fd, [](const drone_uevent *, void *) {}, nullptr),
              -1);
    close(sender);
    EXPECT_EQ(drone_uevent_close(fd), fd);
}

} // namespace
