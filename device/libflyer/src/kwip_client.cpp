/*
 * Creates and tears down libkwip contexts that talk over Unix domain sockets. Client and server
 * creation share one routine that makes the context, builds the address and calls either connect
 * or listen. If any of this fails, the caller's pointer is left null and the result is negative.
 */
#include "flyer/kwip_client.h"

#include <errno.h>
#include <string.h>
#include <sys/un.h>

#include "flyer_log.h"

namespace
{

/* "@name": an abstract address, its leading zero byte in place of the "@"; the full record is
 * always passed. */
sockaddr_un abstract_address(const char *name)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, name, sizeof(addr.sun_path) - 1);
    if (addr.sun_path[0] == '@')
        addr.sun_path[0] = '\0';
    return addr;
}

using bind_fn = int (*)(kwip_ctx *, const sockaddr *, socklen_t);

int create(kwip_ctx **ctx, const char *address, kwip_event_cb cb, void *userdata, bind_fn bind,
           const char *failure)
{
    *ctx = kwip_ctx_new(cb, userdata);
    if (*ctx == nullptr) {
        FLYER_LOG(FLYER_LOG_ERR, "cannot create libkwip context: %s\n", strerror(errno));
        return -1;
    }
    sockaddr_un addr = abstract_address(address);
    // In an abstract address the trailing zero bytes count as part of the name, so both ends must
    // pass this same full length to meet.
    int ret = bind(*ctx, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    if (ret < 0) {
        FLYER_LOG(FLYER_LOG_ERR, failure, strerror(-ret));
        drone_kwip_ctx_destroy(*ctx);
        *ctx = nullptr;
        return ret;
    }
    return 0;
}

} // namespace

extern "C" {

int drone_kwip_client_create(kwip_ctx **ctx, const char *address, kwip_event_cb cb, void *userdata)
{
    return create(ctx, address, cb, userdata, kwip_ctx_connect, "kwip_ctx_connect : %s");
}

int drone_kwip_server_create(kwip_ctx **ctx, const char *address, kwip_event_cb cb, void *userdata)
{
    return create(ctx, address, cb, userdata, kwip_ctx_listen, "kwip_ctx_listen : %s\n");
}

// The context is stopped before it is destroyed. Null is accepted, so an owner whose context was
// not created can be released too.
int drone_kwip_ctx_destroy(kwip_ctx *ctx)
{
    if (ctx == nullptr)
        return 0;
    kwip_ctx_stop(ctx);
    kwip_ctx_destroy(ctx);
    return 0;
}

} // extern "C"
