// Device events for the daemon: through the parser straight to its handler, or as datagrams on
// the board's event socket, sent as the simulated kernel sends them.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "context.h"
#include "flyer/uevent.h"
#include "ozl/ozl_board.h"

namespace mireld_testing
{

inline std::string uevent_message(std::initializer_list<const char *> fields)
{
    std::string message;
    for (const char *f : fields) {
        message += f;
        message += '\0';
    }
    return message;
}

// Parsed and handled on the caller's thread, as the main loop would.
inline void deliver(mireld *ctx, std::initializer_list<const char *> fields)
{
    std::string message = uevent_message(fields);
    drone_uevent event;
    ASSERT_EQ(drone_uevent_parse(message.data(), message.size(), &event), 1);
    uevent_handle(&event, ctx);
}

// Sent to the daemon's event socket: it reaches the handler at the loop's next wake-up.
inline void send_kernel_event(std::initializer_list<const char *> fields)
{
    std::string message = uevent_message(fields);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un kernel{};
    kernel.sun_family = AF_UNIX;
    snprintf(kernel.sun_path, sizeof kernel.sun_path, "%s",
             ozl::board_path(DRONE_UEVENT_BOARD_KERNEL).c_str());
    unlink(kernel.sun_path);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s",
             ozl::board_path(DRONE_UEVENT_BOARD_SOCKET).c_str());
    EXPECT_EQ(sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&address),
                     sizeof address),
              static_cast<ssize_t>(message.size()));
    close(fd);
    unlink(kernel.sun_path);
}

} // namespace mireld_testing
