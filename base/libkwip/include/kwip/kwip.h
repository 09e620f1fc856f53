/* Message protocol on UNIX and IP sockets. A context either listens (a server, any number of
 * peers), connects (a client) or is bound to a datagram address (a UDP peer). A client may connect
 * before its server exists: it retries every KWIP_RETRY_MS, and after losing its server it starts
 * retrying again. Every connection is reported (KWIP_EVENT_CONNECTED) at the next
 * kwip_ctx_process_fd, every loss (KWIP_EVENT_DISCONNECTED) as it is found; sends meanwhile fail
 * with -ENOTCONN. Messages are an id and fields given by a printf-like format:
 * "%hhu" "%hhd" "%hhx" (8-bit), "%d" "%u" "%x" (32-bit), "%lld" "%llu" "%llx" (64-bit), "%s"
 * (text); readers take a text with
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

/* Waits up to timeout_ms (-1: no limit) for traffic or a wake-up, then handles what is
 * pending; as kwip_ctx_process_fd. */
int kwip_ctx_wait_and_process(struct kwip_ctx *ctx, int timeout_ms);
/* Ends a wait at once; safe in a signal handler. */
void kwip_ctx_wakeup(struct kwip_ctx *ctx);

/* Addresses: "inet:<addr>:<port>", "inet6:<addr>:<port>" (the address may be bracketed),
 * "unix:<path>", "unix:@<name>" (abstract). UNIX contexts exchange packets; IP ones streams
 * that carry each message behind its length. addr holds KWIP_ADDR_MAX bytes. 0 or -EINVAL. */
#define KWIP_ADDR_MAX 128
int kwip_addr_parse(const char *text, struct sockaddr *addr, socklen_t *len);

/* A datagram socket bound to addr: each datagram received is a message event whose
 * connection is NULL. 0 or a negative errno value. */
int kwip_ctx_bind(struct kwip_ctx *ctx, const struct sockaddr *addr, socklen_t len);

/* One-shot timers on a context's loop; the callback runs inside the context's processing. */
struct kwip_timer;
typedef void (*kwip_timer_cb)(struct kwip_timer *timer, void *userdata);
struct kwip_timer *kwip_timer_new(struct kwip_ctx *ctx, kwip_timer_cb cb, void *userdata);
/* Fires once after ms (0 disarms); 0 or a negative errno value. */
int kwip_timer_set(struct kwip_timer *timer, uint32_t ms);
void kwip_timer_clear(struct kwip_timer *timer);
void kwip_timer_destroy(struct kwip_timer *timer);

/* A message to build and send. */
struct kwip_msg *kwip_msg_new(uint32_t id);
/* Appends one field per conversion of format, each converted from the next text of argv
 * (numbers in C notation); 0, or -EINVAL for a text that does not convert, a missing or
 * surplus text, or a message grown past KWIP_MSG_MAX. */
int kwip_msg_write_argv(struct kwip_msg *msg, const char *format, int argc, char *const argv[]);
void kwip_msg_destroy(struct kwip_msg *msg);
/* Sends on conn (NULL: every peer); 0 or a negative errno value. */
int kwip_ctx_send_msg(struct kwip_ctx *ctx, struct kwip_conn *conn, const struct kwip_msg *msg);
/* Sends a datagram from the bound socket to addr. */
int kwip_ctx_send_msg_to(struct kwip_ctx *ctx, const struct kwip_msg *msg,
                         const struct sockaddr *addr, socklen_t len);
/* The message as an allocated text (freed by the caller): its id, length and field bytes in
 * hexadecimal. 0 or -ENOMEM. */
int kwip_msg_adump(const struct kwip_msg *msg, char **text);

uint32_t kwip_msg_get_id(const struct kwip_msg *msg);
/* Reads the fields in order; 0, or a negative errno value when they do not match. */
int kwip_msg_read(struct kwip_msg *msg, const char *format, ...);

const char *kwip_event_str(int event);

#ifdef __cplusplus
}
#endif

#endif
