/* The link to the property daemon: one sequenced-packet connection per client, one request or
 * event per packet. */
#pragma once

#include <stddef.h>

namespace kutils
{

/* Requests: the code, then the name (and, for a set, '\n' and the value). */
constexpr char REQUEST_SET = 'S';
constexpr char REQUEST_WATCH = 'W';
/* Replies: one byte. Events: the set property's name. */
constexpr char REPLY_OK = '0';
constexpr char REPLY_FAILED = '1';
constexpr size_t PACKET_MAX = 1 + 64 + 1 + 92;

/* The daemon's socket path under the board root. */
const char *daemon_socket_path();
/* A connection to the daemon, or -1 when none runs. */
int link_connect();
/* Sends one request and waits for its reply byte: true for REPLY_OK. */
bool link_request(int fd, char code, const char *name, const char *value);
/* A connection that receives an event per set of name, or -1 without a daemon. */
int link_watch(const char *name);

} // namespace kutils
