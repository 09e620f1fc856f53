/*
 * Carries frames between the flight program and a connected phone over one loopback UDP socket. A
 * thread polls that socket together with a stop descriptor, checks each datagram's sender and
 * hands the frames inside to the BLE side as characteristic values; the other direction is sent
 * directly from the caller's thread. The state and the stop descriptor are exposed through getters
 * so that other threads can follow a stop. Starting must set the running state before a thread
 * exists, and stopping also serves to undo a start that failed half way.
 */
#include "app_network.h"

#include "app_low_energy.h"
#include "control_channel.h"
#include "relay_log.h"
#include "relay_state.h"

#include "azurn_k7_scope.h"
#include "ozl/ozl_peer_filter.h"
#include "ozl/sup_thread.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

extern "C" {
int socket_udp = -1;
}

namespace
{

// Atomic because the channel thread reads it while start and stop write it from other threads.
std::atomic<int32_t> network_state{APP_NETWORK_STOPPED};
int stop_fd = -1;
// Null whenever there is no thread to delete, which lets a stop follow a failed or partial start.
sup_thread_handle transfer_handle = nullptr;
sup_thread transfer_record;
// Only the flight program's port is heard: any local process could otherwise speak for it.
ozl_peer_filter flight_program;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int open_socket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "error socket() errno : %d\n", errno);
        return -1;
    }
    const sockaddr_in local = loopback(APP_UDP_LOCAL_PORT);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "error bind() errno : %d", errno);
        close(fd);
        return -1;
    }
    return fd;
}

void notify_datagram(const uint8_t *buffer, int32_t length)
{
    // The parser gets the cursor and the remaining length by address, so one datagram may hold
    // several frames. Without a phone the frames are still parsed, then dropped one by one.
    NETWORK_frame_t frame;
    const uint8_t *cursor = buffer;
    int32_t remaining = length;
    while (APP_UDP_parse_data(&frame, &cursor, &remaining) == APP_UDP_PARSE_FRAME) {
        if (APP_GetConnectionType() != APP_CONNECTION_PHONE)
            continue;
        // Declared inside the loop body, so the scope covers a single frame's value and ends
        // before the next parse.
        AzurnK7Scope stack;
        if (APP_BLE_Slave_SetCharacteristicValue(&frame) != 0)
            RELAY_LOG(RELAY_LOG_ERROR, "Set BLE Characteristic failed!\n");
    }
}

void transfert_chnl_ThreadHandler(void *)
{
    uint8_t buffer[NETWORK_DATAGRAM_MAX];
    while (network_state.load() == APP_NETWORK_RUNNING) {
        // Waiting on both descriptors without a timeout lets a stop wake the thread even when no
        // datagram arrives.
        pollfd fds[2] = {{socket_udp, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        // The stop descriptor is looked at first, so datagrams still queued at a stop are not
        // notified.
        if (fds[1].revents != 0)
            break;
        if (fds[0].revents == 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(socket_udp, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0) {
            RELAY_LOG(RELAY_LOG_ERROR, "error recv() errno % d\n", errno);
            continue;
        }
        const int source = ozl_peer_filter_check(&flight_program, &from);
        if (source == OZL_PEER_FILTER_NEW_STRANGER) {
            char address[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
            RELAY_LOG(RELAY_LOG_WARNING,
                      "%s : datagrams from %s:%u, not the flight program, dropped\n",
                      "transfert_chnl_ThreadHandler", address,
                      static_cast<unsigned>(ntohs(from.sin_port)));
        }
        if (source == OZL_PEER_FILTER_PEER)
            notify_datagram(buffer, static_cast<int32_t>(n));
    }
}

int transfert_chnl_Init()
{
    // A restart reuses the socket that is already bound; opening a second one on the same port
    // would fail in bind().
    if (socket_udp < 0)
        socket_udp = open_socket();
    if (socket_udp < 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d udp socket init error", "transfert_chnl_Init", __LINE__);
        return -1;
    }
    const sockaddr_in peer = loopback(APP_UDP_PEER_PORT);
    // Address and port stay in network byte order, the form in which recvfrom() reports the
    // sender.
    ozl_peer_filter_init(&flight_program, peer.sin_addr.s_addr, peer.sin_port);
    RELAY_LOG(RELAY_LOG_INFO, "%s: create Transfert Channel thread ", "transfert_chnl_Init");
    if (sup_thread_create(&transfer_handle, &transfer_record, 7, transfert_chnl_ThreadHandler,
                          nullptr, 16384, "transfert channel") != 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d Failed to create network_BLE thread",
                  "transfert_chnl_Init", __LINE__);
        transfer_handle = nullptr;
        return -1;
    }
    sup_thread_resume(transfer_handle);
    return 0;
}

void transfert_chnl_Stop()
{
    RELAY_LOG(RELAY_LOG_INFO, "%s: stop Transfert Channel thread", "transfert_chnl_Stop");
    if (transfer_handle != nullptr) {
        sup_thread_delete(transfer_handle);
        transfer_handle = nullptr;
    }
}

} // namespace

extern "C" {

int APP_UDP_send_data(int socket, const NETWORK_frame_t *frame)
{
    if (APP_GetConnectionType() == APP_CONNECTION_NONE)
        return 0;
    const sockaddr_in peer = loopback(APP_UDP_PEER_PORT);
    const ssize_t sent = sendto(socket, frame, frame->size, 0,
                                reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
    if (sent < 0)
        RELAY_LOG(RELAY_LOG_ERROR, "error sendto() errno % d\n", errno);
    // Compared as signed values, so the -1 of a failed sendto() also lands here: with a size of 20
    // and a result of -1 the call is logged and returns -1.
    if (sent != static_cast<ssize_t>(frame->size)) {
        RELAY_LOG(RELAY_LOG_ERROR,
                  "APP_UDP_send_data frame size error\n size expected : %d\n size of frame : %d\n",
                  static_cast<int>(frame->size), static_cast<int>(sent));
        return -1;
    }
    return 0;
}

int32_t APP_Network_GetState(void)
{
    return network_state.load();
}

int APP_Network_StopFd(void)
{
    return stop_fd;
}

int APP_Network_Init(void)
{
    if (stop_fd < 0)
        stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Must come before the thread is created, since its loop ends as soon as it reads any other
    // state.
    network_state.store(APP_NETWORK_RUNNING);
    if (transfert_chnl_Init() != 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d Transfert channel init error", "APP_Network_Init",
                  __LINE__);
        APP_Network_Stop();
        return APP_NETWORK_INIT_ERROR;
    }
    if (control_chnl_Init() != 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d control channel init error", "APP_Network_Init",
                  __LINE__);
        APP_Network_Stop();
        return APP_NETWORK_INIT_ERROR;
    }
    return 0;
}

void APP_Network_Stop(void)
{
    RELAY_LOG(RELAY_LOG_INFO, "%s: APP_Network_Stop", "APP_Network_Stop");
    network_state.store(APP_NETWORK_STOPPING);
    const uint64_t one = 1;
    if (stop_fd >= 0 && write(stop_fd, &one, sizeof one) < 0)
        RELAY_LOG(RELAY_LOG_ERROR, "%s: stop descriptor not written", "APP_Network_Stop");
    transfert_chnl_Stop();
    control_chnl_Stop();
    // Reading resets the eventfd's counter. The descriptor is kept for the next start, whose
    // thread would otherwise find it readable and leave at once. This has to wait until both
    // channels are stopped.
    uint64_t drained;
    if (stop_fd >= 0 && read(stop_fd, &drained, sizeof drained) < 0)
        drained = 0;
    network_state.store(APP_NETWORK_STOPPED);
}
}
