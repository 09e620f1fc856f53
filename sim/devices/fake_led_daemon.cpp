/*
 * Listens on the LED socket through a kwip context and collects the pattern requests that arrive.
 * The class runs no thread of its own: requests() pumps the context until nothing is left to
 * process, the context calls on_event, and that appends to the vector whose address the
 * constructor passed as userdata.
 */
#include "fake_led_daemon.h"

#include <sched.h>
#include <stdexcept>
#include <stdlib.h>
#include <string.h>
#include <sys/un.h>

#include "flyer/led.h"
#include "kwip/kwip.h"

namespace sim_devices
{

namespace
{

void on_event(kwip_ctx *, int event, kwip_conn *, kwip_msg *msg, void *userdata)
{
    if (event != KWIP_EVENT_MSG || kwip_msg_get_id(msg) != DRONE_LED_MSG_ID_START)
        return;
    FakeLedDaemon::Request r{};
    char *pattern = nullptr;
    if (kwip_msg_read(msg, "%llu%ms%d%d", &r.cookie, &pattern, &r.priority, &r.timeout) == 0)
        r.pattern = pattern;
    free(pattern);
    static_cast<std::vector<FakeLedDaemon::Request> *>(userdata)->push_back(r);
}

} // namespace

bool FakeLedDaemon::private_namespace()
{
    return unshare(CLONE_NEWNET) == 0;
}

FakeLedDaemon::FakeLedDaemon()
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The name follows a leading zero byte, which on Linux makes the socket abstract: it belongs
    // to the network namespace and leaves no file behind.
    strcpy(addr.sun_path + 1, &DRONE_LED_SOCKET[1]);
    ctx_ = kwip_ctx_new(on_event, &requests_);
    if (kwip_ctx_listen(ctx_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        kwip_ctx_destroy(ctx_);
        throw std::runtime_error("cannot listen on the LED socket");
    }
}

FakeLedDaemon::~FakeLedDaemon()
{
    kwip_ctx_destroy(ctx_);
}

std::vector<FakeLedDaemon::Request> FakeLedDaemon::requests()
{
    while (kwip_ctx_process_fd(ctx_) == 0) {
    }
    return requests_;
}

} // namespace sim_devices
