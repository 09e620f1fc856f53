// The property daemon: serialises every set of the board's properties and tells each watcher
// of the sets of the names it watches, one event per set.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kutils/sys_prop.h"
#include "prop_link.h"
#include "prop_store.h"

namespace
{

// One connection and the names it watches. Slot i of the clients vector matches slot i + 1 of the
// poll array, because the listener takes slot 0.
struct Client {
    int fd;
    std::set<std::string> watched;
};

int listen_on(const char *path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address.sun_path) {
        fprintf(stderr, "propd: socket path too long: %s\n", path);
        return -1;
    }
    strcpy(address.sun_path, path);
    std::string dir(path, strrchr(path, '/') - path);
    mkdir(dir.c_str(), 0755);
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(path);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        fprintf(stderr, "propd: cannot listen on %s: %s\n", path, strerror(errno));
        return -1;
    }
    return fd;
}

void reply(int fd, bool ok)
{
    char byte = ok ? kutils::REPLY_OK : kutils::REPLY_FAILED;
    // One thread serves all clients: MSG_DONTWAIT keeps a full receive queue from stalling the
    // loop, and MSG_NOSIGNAL keeps a closed peer from ending the daemon with SIGPIPE.
    send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void notify(std::vector<Client> &clients, const std::string &name)
{
    for (Client &c : clients)
        if (c.watched.count(name) != 0)
            send(c.fd, name.data(), name.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

/* One request of client; false when the client is gone. */
bool serve(std::vector<Client> &clients, size_t index)
{
    char packet[kutils::PACKET_MAX + 1];
    ssize_t n = recv(clients[index].fd, packet, sizeof packet - 1, 0);
    if (n <= 0)
        return false;
    packet[n] = '\0';
    char *name = packet + 1;
    if (packet[0] == kutils::REQUEST_WATCH) {
        bool ok = kutils::valid_name(name);
        if (ok)
            clients[index].watched.insert(name);
        reply(clients[index].fd, ok);
    } else if (packet[0] == kutils::REQUEST_SET) {
        // The first newline splits the packet, so a value may hold newlines itself:
        // "two.lines\na\nb" gives the name two.lines and the value "a\nb".
        char *value = strchr(name, '\n');
        bool ok = value != nullptr;
        if (ok) {
            *value++ = '\0';
            ok = kutils::valid_name(name) && kutils::store_set(name, value) == 0;
        }
        // The reply goes out before the events, so a client that sets a name it also watches reads
        // its reply first.
        reply(clients[index].fd, ok);
        if (ok)
            notify(clients, name);
    } else {
        reply(clients[index].fd, false);
    }
    return true;
}

} // namespace

int main()
{
    int listener = listen_on(kutils::daemon_socket_path());
    if (listener < 0)
        return 1;
    std::vector<Client> clients;
    for (;;) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const Client &c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        // Walking down lets erase shift only clients already handled: with three clients, dropping
        // index 1 moves the old index 2, whose turn has passed.
        for (size_t i = fds.size() - 1; i >= 1; i--) {
            if (fds[i].revents == 0 || serve(clients, i - 1))
                continue;
            close(clients[i - 1].fd);
            clients.erase(clients.begin() + static_cast<long>(i - 1));
        }
        // Accepted last, since a new client has no entry in fds; it is polled from the next round
        // on.
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                clients.push_back({fd, {}});
        }
    }
}
