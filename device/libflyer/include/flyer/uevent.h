/* The kernel's device events: a netlink socket for the caller's poll loop, and the parsed
 * record handed to a callback per event. */
#ifndef FLYER_UEVENT_H
#define FLYER_UEVENT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DRONE_UEVENT_MAX_PROPS 64
/* A message of this size or more is skipped. */
#define DRONE_UEVENT_BUFFER 4094
/* Under a board root the socket is a datagram socket bound here instead, and the simulated
 * kernel sends from a socket bound at DRONE_UEVENT_BOARD_KERNEL (it cannot send the kernel's
 * credentials). */
#define DRONE_UEVENT_BOARD_SOCKET "/dev/uevent"
#define DRONE_UEVENT_BOARD_KERNEL "/dev/uevent.kernel"

enum drone_uevent_action {
    DRONE_UEVENT_ADD = 1,
    DRONE_UEVENT_REMOVE = 2,
    DRONE_UEVENT_CHANGE = 3,
    DRONE_UEVENT_MOVE = 4,
    DRONE_UEVENT_OTHER = 5,
};

/* Valid only during the callback: its texts point into the received message. */
struct drone_uevent {
    int action;
    const char *action_str;
    const char *devpath;
    const char *subsystem;
    int nprops;
    const char *prop_names[DRONE_UEVENT_MAX_PROPS];
    const char *prop_values[DRONE_UEVENT_MAX_PROPS];
};

typedef void (*drone_uevent_cb)(const struct drone_uevent *event, void *userdata);

/* The event socket with the given receive buffer size; -1 (logged). */
int drone_uevent_open(int rcvbuf_size);
/* Receives until nothing is pending, calling cb per usable event. Returns the last receive
 * result; a message not sent by the kernel ends it with errno EIO. */
int drone_uevent_process(int fd, drone_uevent_cb cb, void *userdata);
/* The value of a property other than ACTION, DEVPATH and SUBSYSTEM, or NULL. */
const char *drone_uevent_property_get(const struct drone_uevent *event, const char *name);
/* Closes fd when it is not negative; returns fd. */
int drone_uevent_close(int fd);

/* Splits a message (len bytes, its texts zero-terminated; modified in place) into event: 1 when
 * it holds an action, a device path and a subsystem, else 0. */
int drone_uevent_parse(char *message, size_t len, struct drone_uevent *event);
/* 1 when the credentials (NULL: none came) and the sender's netlink port are the kernel's. */
int drone_uevent_sender_is_kernel(const struct ucred *cred, uint32_t sender_port);

#ifdef __cplusplus
}
#endif

#endif
