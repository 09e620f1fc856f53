// The telnet service, shared by storage mode and the USB Ethernet adapter in debug mode: it
// runs while anyone holds a reference.
#include "context.h"
#include "flyer/service.h"

void telnet_ref(mireld *ctx)
{
    ctx->telnet_refs++;
    drone_service_start("telnetd");
}

void telnet_unref(mireld *ctx)
{
    if (ctx->telnet_refs < 1) {
        MLOG(LOG_ERR, "telnetd_refcount has an incorrect value: %d", ctx->telnet_refs);
        return;
    }
    if (--ctx->telnet_refs == 0)
        stop_service_gently("telnetd", mireld_durations.service_stop_ms);
}
