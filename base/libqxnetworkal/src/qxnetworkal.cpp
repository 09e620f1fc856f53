/*
 * Runs a UDP link to a single peer through a manager that holds a socket and an eventfd. A new
 * manager has neither; InitWifiNetwork opens both, and until then sending and receiving report
 * QXNETWORKAL_ERROR_NOT_OPEN. Receive polls the two descriptors together, so Interrupt can end a
 * wait by writing to the eventfd, and it checks a datagram's source against the peer filter before
 * reporting its length. CloseWifiNetwork sets both descriptors back to -1, after which the link
 * can be opened again.
 */
#include "qxnetworkal/qxnetworkal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qxsal/qxsal.h"
#include "ozl/ozl_dev.h"

namespace
{

const char *const kTag = "QXNetworkAL";

// Resets the caller's descriptor through the reference, so a second close does nothing and cannot
// hit a number the system has since reused.
void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

extern "C" {

const char *QXNETWORKAL_Error_ToString(eQXNETWORKAL_ERROR error)
{
    switch (error) {
    case QXNETWORKAL_OK:
        return "No error";
    case QXNETWORKAL_ERROR:
        return "Unknown generic error";
    case QXNETWORKAL_ERROR_ALLOC:
        return "Memory allocation error";
    case QXNETWORKAL_ERROR_BAD_PARAMETER:
        return "Bad parameters";
    case QXNETWORKAL_ERROR_SOCKET:
        return "Socket error";
    case QXNETWORKAL_ERROR_NOT_OPEN:
        return "Link not initialised";
    case QXNETWORKAL_ERROR_SEND:
        return "Send error";
    case QXNETWORKAL_ERROR_INTERRUPTED:
        return "Interrupted";
    }
    return "Unknown value";
}

QXNETWORKAL_Manager_t *QXNETWORKAL_Manager_New(eQXNETWORKAL_ERROR *error)
{
    auto *manager = static_cast<QXNETWORKAL_Manager_t *>(calloc(1, sizeof(QXNETWORKAL_Manager_t)));
    if (manager != nullptr) {
        // calloc leaves zeros, but 0 is a valid descriptor, so -1 has to mark the absence of a
        // link.
        manager->socket_fd = -1;
        manager->wake_fd = -1;
        manager->buffer_id_count = 256;
    }
    if (error != nullptr)
        *error = manager != nullptr ? QXNETWORKAL_OK : QXNETWORKAL_ERROR_ALLOC;
    return manager;
}

void QXNETWORKAL_Manager_Delete(QXNETWORKAL_Manager_t **manager)
{
    if (manager == nullptr || *manager == nullptr)
        return;
    QXNETWORKAL_Manager_CloseWifiNetwork(*manager);
    free(*manager);
    *manager = nullptr;
}

eQXNETWORKAL_ERROR QXNETWORKAL_Manager_InitWifiNetwork(QXNETWORKAL_Manager_t *manager,
                                                       const char *peer_ip, int sending_port,
                                                       int receiving_port, int receive_timeout_sec)
{
    in_addr peer{};
    if (manager == nullptr || peer_ip == nullptr || sending_port <= 0 || sending_port > 65535 ||
        receiving_port <= 0 || receiving_port > 65535 || inet_pton(AF_INET, peer_ip, &peer) != 1)
        return QXNETWORKAL_ERROR_BAD_PARAMETER;
    // An open link is refused, not replaced, as overwriting its descriptors would leak them; close
    // it first.
    if (manager->socket_fd >= 0)
        return QXNETWORKAL_ERROR_BAD_PARAMETER;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QXNETWORKAL_ERROR_SOCKET;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(receiving_port));
    bool loopback = (ntohl(peer.s_addr) >> 24) == 127;
    local.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
        // Printed before close, which may change errno.
        QXSAL_Print(1, kTag, "bind to port %d: errno %d", receiving_port, errno);
        close(fd);
        return QXNETWORKAL_ERROR_SOCKET;
    }
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        close(fd);
        return QXNETWORKAL_ERROR_SOCKET;
    }
    // Stored only once both descriptors exist, so a failed call leaves the manager without a link
    // and can be retried.
    manager->socket_fd = fd;
    manager->wake_fd = wake;
    manager->peer_ip = peer.s_addr;
    manager->sending_port = static_cast<uint16_t>(sending_port);
    manager->receive_timeout_sec = receive_timeout_sec;
    // Address and port go in network order, as recvfrom reports them; sending_port is thus also
    // the port the peer must send from.
    ozl_peer_filter_init(&manager->peer, peer.s_addr, htons(manager->sending_port));
    return QXNETWORKAL_OK;
}

eQXNETWORKAL_ERROR QXNETWORKAL_Manager_CloseWifiNetwork(QXNETWORKAL_Manager_t *manager)
{
    if (manager == nullptr)
        return QXNETWORKAL_ERROR_BAD_PARAMETER;
    close_fd(manager->socket_fd);
    close_fd(manager->wake_fd);
    return QXNETWORKAL_OK;
}

int32_t QXNETWORKAL_Manager_Send(QXNETWORKAL_Manager_t *manager, const uint8_t *data, size_t length)
{
    if (manager == nullptr || data == nullptr)
        return QXNETWORKAL_ERROR_BAD_PARAMETER;
    if (manager->socket_fd < 0)
        return QXNETWORKAL_ERROR_NOT_OPEN;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(manager->sending_port);
    to.sin_addr.s_addr = manager->peer_ip;
    ssize_t n = sendto(manager->socket_fd, data, length, MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr *>(&to), sizeof(to));
    return n < 0 ? QXNETWORKAL_ERROR_SEND : static_cast<int32_t>(n);
}

int32_t QXNETWORKAL_Manager_Receive(QXNETWORKAL_Manager_t *manager, uint8_t *data, size_t size,
                                    int32_t timeout_ms)
{
    if (manager == nullptr || data == nullptr)
        return QXNETWORKAL_ERROR_BAD_PARAMETER;
    if (manager->socket_fd < 0)
        return QXNETWORKAL_ERROR_NOT_OPEN;
    if (timeout_ms < 0)
        timeout_ms = manager->receive_timeout_sec * 1000;
    pollfd fds[2] = {{manager->socket_fd, POLLIN, 0}, {manager->wake_fd, POLLIN, 0}};
    int ready;
    do {
        ready = ozl_dev_poll(fds, 2, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return QXNETWORKAL_ERROR_SOCKET;
    // Tested before the socket, so an interrupt wins over a datagram already waiting. Receive does
    // not read the eventfd, so it stays readable until the link is closed.
    if (fds[1].revents != 0)
        return QXNETWORKAL_ERROR_INTERRUPTED;
    if (ready == 0)
        return 0;
    sockaddr_in from{};
    socklen_t from_len = sizeof(from);
    // MSG_TRUNC returns the datagram's full length: 1500 bytes into a size of 1000 writes 1000 and
    // returns 1500. MSG_DONTWAIT keeps the call from blocking if the datagram is gone after poll.
    ssize_t n = recvfrom(manager->socket_fd, data, size, MSG_DONTWAIT | MSG_TRUNC,
                         reinterpret_cast<sockaddr *>(&from), &from_len);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : QXNETWORKAL_ERROR_SOCKET;
    const int source = ozl_peer_filter_check(&manager->peer, &from);
    if (source != OZL_PEER_FILTER_PEER) {
        if (source == OZL_PEER_FILTER_NEW_STRANGER) {
            char address[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
            QXSAL_Print(4, kTag, "datagrams from %s:%u, not the peer, dropped", address,
                        static_cast<unsigned>(ntohs(from.sin_port)));
        }
        // Ends the call at once, without waiting out timeout_ms. data may already hold the
        // stranger's bytes, so its contents count only when the result is positive.
        return 0;
    }
    return static_cast<int32_t>(n);
}

void QXNETWORKAL_Manager_Interrupt(QXNETWORKAL_Manager_t *manager)
{
    if (manager == nullptr || manager->wake_fd < 0)
        return;
    // An eventfd write takes an eight-byte integer and adds it to the counter, which makes the
    // descriptor readable.
    uint64_t one = 1;
    (void)!write(manager->wake_fd, &one, sizeof(one));
}

} // extern "C"
