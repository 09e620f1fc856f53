/* Tests that bind the link's fixed UDP ports or a fixed abstract socket run in a network
 * namespace of their own, with its loopback interface up. */
#pragma once

#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_qxnetwork
{

/* False when the namespace is refused (the caller skips). */
inline bool private_loopback()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return up;
}

} // namespace testing_qxnetwork

#define QXNETWORK_PRIVATE_LOOPBACK_OR_SKIP()                                                       \
    do {                                                                                           \
        if (!testing_qxnetwork::private_loopback())                                                \
            GTEST_SKIP() << "needs a private network namespace with its loopback up";              \
    } while (0)
