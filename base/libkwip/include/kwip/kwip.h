/* Message protocol on abstract UNIX sockets. A context either listens (a server, any number of
 * peers) or connects (a client). A client may connect before its server exists: it retries
 * every KWIP_RETRY_MS, and after losing its server it starts retrying again. Every connection
 * is reported (KWIP_EVENT_CONNECTED) at the next kwip_ctx_process_fd, every loss
 * (KWIP_EVENT_DISCONNECTED) as it is found; sends meanwhile fail with -ENOTCONN. Messages are an id and fields given by a printf-like format:
 * "%hhu" "%hhd" "%hhx" (8-bit), "%d" "%u" "%x" (32-bit), "%lld" "%llu" "%llx" (64-bit), "%s" (text); readers take a text with
 * "%ms" (allocated, freed by the caller). One descriptor per context serves the caller's poll. */
#ifndef KWIP_KWIP_H
#define KWIP_KWIP_H

#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KWIP_EVENT_CONNECTED 0
#define KWIP_EVENT_DISCONNECTED 1
#define KWIP_EVENT_MSG 2

#define KWIP_RETRY_MS 200

/* Longest message on the wire. */
#define KWIP_MSG_MAX 4096

struct kwip_ctx;
struct kwip_msg;
/* One peer of a context: the server for a client, a client for a server. */
struct kwip_conn;

/* msg is null except for KWIP_EVENT_MSG. */
typedef void (*kwip_event_cb)(struct kwip_ctx *ctx, int event, struct kwip_conn *conn,
                              struct kwip_msg *msg, void *userdata);

struct kwip_ctx *kwip_ctx_new(kwip_event_cb cb, void *userdata);
/* 0, or a negative errno value. */
int kwip_ctx_listen(struct kwip_ctx *ctx, const struct sockaddr *addr, socklen_t len);
/* 0 also while the server is missing (the client retries); a negative errno value for any
 * other failure. */
int kwip_ctx_connect(struct kwip_ctx *ctx, const struct sockaddr *addr, socklen_t len);
/* Closes every connection and stops retrying; the context may be destroyed afterwards. */
void kwip_ctx_stop(struct kwip_ctx *ctx);
void kwip_ctx_destroy(struct kwip_ctx *ctx);
/* Readable when traffic is pending. */
int kwip_ctx_get_fd(struct kwip_ctx *ctx);
/* Handles what is pending, calling the callback per event; 0, -ETIMEDOUT when nothing was
 * pending, or a negative errno value. */
int kwip_ctx_process_fd(struct kwip_ctx *ctx);
/* Sends to the connected peer (a server sends to every peer); 0 or a negative errno value. */
int kwip_ctx_send(struct kwip_ctx *ctx, uint32_t id, const char *format, ...);

uint32_t kwip_msg_get_id(const struct kwip_msg *msg);
/* Reads the fields in order; 0, or a negative errno value when they do not match. */
int kwip_msg_read(struct kwip_msg *msg, const char *format, ...);

const char *kwip_event_str(int event);

#ifdef __cplusplus
}
#endif

#endif
