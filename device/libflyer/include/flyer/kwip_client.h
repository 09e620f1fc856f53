/* Message-protocol contexts on abstract UNIX sockets named "@name". The result of a create
 * is not meaningful: callers test the context. */
#ifndef FLYER_KWIP_CLIENT_H
#define FLYER_KWIP_CLIENT_H

#include "kwip/kwip.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a context and connects it to address; *ctx is NULL on failure (logged). */
int drone_kwip_client_create(struct kwip_ctx **ctx, const char *address, kwip_event_cb cb,
                             void *userdata);
/* Creates a context listening on address; *ctx is NULL on failure (logged). */
int drone_kwip_server_create(struct kwip_ctx **ctx, const char *address, kwip_event_cb cb,
                             void *userdata);
/* Stops and destroys a context; NULL is accepted. 0. */
int drone_kwip_ctx_destroy(struct kwip_ctx *ctx);

#ifdef __cplusplus
}
#endif

#endif
