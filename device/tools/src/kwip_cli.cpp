/*
 * Sends at most one kwip message built from the command line, then ends, waits for a given message
 * id or goes on dumping what arrives. kwip_cli_main has parse fill a Cli, creates the context,
 * installs the signal handlers and calls start, which binds, listens or connects. A loop on the
 * global running flag then processes the context, while on_event sends, dumps and waits on the
 * same Cli, which it reaches through userdata. Timeouts, failures and signals clear running, so
 * they share one teardown path.
 */
#include "kwip_cli.h"

#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kwip/kwip.h"

namespace
{

// Settings and state of one run. address, argv and a given format point into the process
// arguments, so none of them is freed.
struct Cli {
    bool server = false, udp = false, dump = false, wait = false;
    uint32_t wait_id = 0;
    long timeout_s = -1;
    const char *address = nullptr;
    sockaddr_storage local{}, to{};
    socklen_t local_len = 0, to_len = 0;
    bool pending = false;
    uint32_t msgid = 0;
    const char *format = "";
    int argc = 0;
    char **argv = nullptr;
    kwip_ctx *ctx = nullptr;
    kwip_timer *timer = nullptr;
    bool error = false;
};

// The handler only ends the loop and wakes it; the loop tells what came.
volatile sig_atomic_t running = 0;
volatile sig_atomic_t signal_seen = 0;
kwip_ctx *volatile signal_ctx = nullptr;

void on_signal(int signo)
{
    signal_seen = signo;
    running = 0;
    // Clearing running is not enough: the loop waits with a timeout of -1 and would test the flag
    // again only after some other event.
    if (signal_ctx != nullptr)
        kwip_ctx_wakeup(signal_ctx);
}

void help(const char *program)
{
    fprintf(stderr, "usage: %s [<options>] <addr> [[<addrto>] <msgid> [<fmt> [<args>...]]]\n",
            program);
    static const char *const lines[] = {
        "Send a kwip message on a socket or dump messages",
        "received on a socket",
        "  <options>: see below",
        "  <addr>  : address",
        "  <addrto>: address to send message to for udp",
        "  <msgid> : message id",
        "  <fmt>   : message format",
        "  <args>  : message arguments",
        "<addr> format:",
        "  inet:<addr>:<port>",
        "  inet6:<addr>:<port>",
        "  unix:<path>",
        "  unix:@<name>",
        "  -h --help   : print this help message and exit",
        "  -s --server : use a server socket",
        "  -c --client : use a client socket (default)",
        "  -u --udp    : use a udp socket",
        "  -d --dump   : stay connected and dump messages",
        "  -w --wait   : wait until a message is received",
        "                with the given message id",
        "  -t --timeout: timeout to wait connection",
        "                in seconds (default no timeout)",
    };
    for (const char *line : lines)
        fprintf(stderr, "%s\n", line);
}

// err is a negative errno value, hence the sign change for strerror. Besides recording the error
// it has to stop the loop, which tests running and not the error flag.
void fail(Cli &cli, const char *what, int err)
{
    fprintf(stderr, "KWIPCLI: %s: err=%d(%s)\n", what, err, strerror(-err));
    cli.error = true;
    running = 0;
}

// Builds the message from the format and arguments and sends it. With UDP the destination is
// cli.to and conn is not used, which is why start can pass null; otherwise conn is the connection
// on_event was told of.
void send_pending(Cli &cli, kwip_conn *conn)
{
    if (!cli.pending)
        return;
    // Cleared before the attempt, so that a second connection, or a new one after a disconnect,
    // does not send the message again.
    cli.pending = false;
    kwip_msg *msg = kwip_msg_new(cli.msgid);
    int ret = kwip_msg_write_argv(msg, cli.format, cli.argc, cli.argv);
    if (ret != 0)
        fail(cli, "kwip_msg_write_argv", ret);
    else if ((ret = cli.udp ? kwip_ctx_send_msg_to(
                                  cli.ctx, msg, reinterpret_cast<sockaddr *>(&cli.to), cli.to_len)
                            : kwip_ctx_send_msg(cli.ctx, conn, msg)) != 0)
        fail(cli, "kwip_ctx_send_msg", ret);
    kwip_msg_destroy(msg);
}

// Giving up is a failure: nothing was sent or received.
void on_timeout(kwip_timer *, void *userdata)
{
    fprintf(stderr, "KWIPCLI: Timeout !\n");
    static_cast<Cli *>(userdata)->error = true;
    running = 0;
}

void on_event(kwip_ctx *, int event, kwip_conn *conn, kwip_msg *msg, void *userdata)
{
    Cli &cli = *static_cast<Cli *>(userdata);
    fprintf(stderr, "KWIPCLI: %s : event=%d(%s) conn=%p msg=%p\n", "event_cb", event,
            kwip_event_str(event), static_cast<void *>(conn), static_cast<void *>(msg));
    switch (event) {
    case KWIP_EVENT_CONNECTED:
        send_pending(cli, conn);
        // With neither option the work is done once the message is sent. Dump alone has no end of
        // its own, so the timeout is stopped as soon as a connection exists. With wait the timer
        // keeps running and so also limits how long the awaited id may take.
        if (!cli.dump && !cli.wait)
            running = 0;
        else if (cli.dump && !cli.wait)
            kwip_timer_clear(cli.timer);
        break;
    case KWIP_EVENT_DISCONNECTED:
        // Gives the next connection the whole timeout again: -t 5 sets 5000 ms at each disconnect.
        // Without -t no timer exists.
        if (cli.timer != nullptr)
            kwip_timer_set(cli.timer, static_cast<uint32_t>(cli.timeout_s * 1000));
        break;
    case KWIP_EVENT_MSG:
        if (cli.dump) {
            char *text = nullptr;
            int ret = kwip_msg_adump(msg, &text);
            if (ret != 0)
                fail(cli, "kwip_msg_adump", ret);
            else
                fprintf(stderr, "KWIPCLI: MSG: %s\n", text);
            free(text);
        }
        if (cli.wait && kwip_msg_get_id(msg) == cli.wait_id)
            running = 0;
        break;
    default:
        fprintf(stderr, "KWIPCLI: Unknown event : %d\n", event);
        break;
    }
}

bool unsigned_number(const char *text, unsigned long max, unsigned long &value)
{
    // strtoul would skip blanks and accept a sign, turning -1 into a huge value. Asking for a
    // digit first refuses these as well as an empty or missing argument.
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    // strtoul tells overflow through errno and does not clear it on success. The test against max
    // is still needed where unsigned long has 64 bits: 4294967296 converts without error but
    // exceeds UINT32_MAX.
    errno = 0;
    value = strtoul(text, &end, 10);
    return errno == 0 && *end == '\0' && value <= max;
}

// 0 to run, else the exit status (its message printed).
int parse(int argc, char **argv, Cli &cli)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *o = argv[i];
        auto is = [o](const char *s, const char *l) {
            return strcmp(o, s) == 0 || strcmp(o, l) == 0;
        };
        unsigned long value = 0;
        if (is("-h", "--help")) {
            help(argv[0]);
            // Negative, so that kwip_cli_main can tell it from 0, which means run, and exit with
            // status 0.
            return -1;
        } else if (is("-s", "--server")) {
            cli.server = true;
        } else if (is("-c", "--client")) {
            cli.server = false;
        } else if (is("-u", "--udp")) {
            cli.udp = true;
        } else if (is("-d", "--dump")) {
            cli.dump = true;
        } else if (is("-w", "--wait")) {
            if (!unsigned_number(i + 1 < argc ? argv[i + 1] : nullptr, UINT32_MAX, value)) {
                fprintf(stderr, "KWIPCLI: Missing expected message id\n");
                return 1;
            }
            cli.wait = true;
            cli.wait_id = static_cast<uint32_t>(value);
            i++;
        } else if (is("-t", "--timeout")) {
            // The limit is 4294967 seconds, because the timer takes milliseconds in 32 bits:
            // 4294967000 still fits.
            if (!unsigned_number(i + 1 < argc ? argv[i + 1] : nullptr, UINT32_MAX / 1000, value)) {
                fprintf(stderr, "KWIPCLI: Missing timeout value\n");
                return 1;
            }
            cli.timeout_s = static_cast<long>(value);
            i++;
        } else {
            fprintf(stderr, "KWIPCLI: Unknown option: '%s'\n", o);
            return 1;
        }
    }
    // For the arguments -w 5 <addr> 7 <fmt> 3, argc is 7 and i is 3 here. The address takes index
    // 3, the id 4 and the format 5, which leaves cli.argc at 1 and cli.argv at the final 3.
    if (i >= argc) {
        fprintf(stderr, "KWIPCLI: Missing address\n");
        return 1;
    }
    cli.address = argv[i];
    if (kwip_addr_parse(argv[i++], reinterpret_cast<sockaddr *>(&cli.local), &cli.local_len) != 0) {
        fprintf(stderr, "KWIPCLI: Failed to parse address : %s\n", cli.address);
        return 1;
    }
    if (cli.udp) {
        // A UDP dump may leave out the destination. No message id can follow then, so pending
        // stays false and the empty cli.to is not used.
        if (i >= argc && !cli.dump) {
            fprintf(stderr, "KWIPCLI: Missing destination address\n");
            return 1;
        }
        if (i < argc &&
            kwip_addr_parse(argv[i++], reinterpret_cast<sockaddr *>(&cli.to), &cli.to_len) != 0) {
            fprintf(stderr, "KWIPCLI: Failed to parse address: %s\n", argv[i - 1]);
            return 1;
        }
    }
    if (i >= argc) {
        if (cli.dump)
            return 0;
        fprintf(stderr, "KWIPCLI: Missing message id\n");
        return 1;
    }
    unsigned long id = 0;
    if (!unsigned_number(argv[i], UINT32_MAX, id)) {
        fprintf(stderr, "KWIPCLI: Invalid message id: '%s'\n", argv[i]);
        return 1;
    }
    cli.pending = true;
    cli.msgid = static_cast<uint32_t>(id);
    if (++i < argc) {
        cli.format = argv[i++];
        cli.argc = argc - i;
        cli.argv = argv + i;
    }
    return 0;
}

// Opens the socket of the mode; false after an error.
bool start(Cli &cli)
{
    auto *addr = reinterpret_cast<sockaddr *>(&cli.local);
    int ret;
    const char *call;
    // udp is tested first, so -s has no effect together with -u.
    if (cli.udp) {
        call = "kwip_ctx_bind";
        ret = kwip_ctx_bind(cli.ctx, addr, cli.local_len);
        if (ret == 0) {
            send_pending(cli, nullptr);
            if (!cli.dump && !cli.wait)
                running = 0;
        }
    } else if (cli.server) {
        call = "kwip_ctx_listen";
        ret = kwip_ctx_listen(cli.ctx, addr, cli.local_len);
    } else {
        call = "kwip_ctx_connect";
        ret = kwip_ctx_connect(cli.ctx, addr, cli.local_len);
    }
    if (ret != 0) {
        fprintf(stderr, "KWIPCLI: %s : err=%d(%s)\n", call, ret, strerror(-ret));
        cli.error = true;
    }
    // The flag and not ret is returned, as send_pending can fail after a bind that worked.
    return !cli.error;
}

} // namespace

extern "C" int kwip_cli_main(int argc, char **argv)
{
    Cli cli;
    int status = parse(argc, argv, cli);
    if (status != 0)
        return status < 0 ? 0 : status;
    cli.ctx = kwip_ctx_new(on_event, &cli);
    if (cli.ctx == nullptr) {
        fprintf(stderr, "KWIPCLI: kwip_ctx_new: err=%d(%s)\n", -errno, strerror(errno));
        return 1;
    }
    // Set before the handlers and start, which can both clear it; set any later, it could undo a
    // stop.
    running = 1;
    signal_seen = 0;
    signal_ctx = cli.ctx;
    struct sigaction sa {
    };
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (cli.timeout_s >= 0) {
        cli.timer = kwip_timer_new(cli.ctx, on_timeout, &cli);
        int ret = cli.timer != nullptr
                      ? kwip_timer_set(cli.timer, static_cast<uint32_t>(cli.timeout_s * 1000))
                      : -ENOMEM;
        if (ret != 0)
            fail(cli, "kwip_timer_set", ret);
    }
    if (!cli.error && start(cli)) {
        while (running)
            kwip_ctx_wait_and_process(cli.ctx, -1);
    }
    if (signal_seen != 0)
        fprintf(stderr, "KWIPCLI: signal %d(%s) received\n", static_cast<int>(signal_seen),
                strsignal(signal_seen));
    // A signal that comes late must find no context to wake once the context is being destroyed.
    signal_ctx = nullptr;
    kwip_ctx_stop(cli.ctx);
    kwip_timer_clear(cli.timer);
    kwip_timer_destroy(cli.timer);
    kwip_ctx_destroy(cli.ctx);
    return cli.error ? 1 : 0;
}
