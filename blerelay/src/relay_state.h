/* Relay-wide state: the type of the one LE link served, written by the APP module and read by
 * the command link, the transfer channel and the control channel. */
#pragma once

#include <stdint.h>

enum {
    APP_CONNECTION_NONE = 0,
    APP_CONNECTION_PHONE = 1,  /* the relay is peripheral */
    APP_CONNECTION_REMOTE = 2, /* the relay is central to the remote controller */
};

/* Product types of the discovery library's enumeration. */
enum {
    APP_PRODUCT_WHEELIX = 10,
    APP_PRODUCT_NOXLET = 11,
    APP_PRODUCT_HAULET = 12,
    APP_PRODUCT_AQUILO = 13,
    APP_PRODUCT_TAZZO = 14,
    APP_PRODUCT_KAVEL = 15,
};

extern "C" {
int32_t APP_GetConnectionType(void);
void APP_SetConnectionType(int32_t type);
}
