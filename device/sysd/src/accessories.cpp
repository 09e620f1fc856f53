// Accessories behind the small USB microcontroller: the boot loader is brought into the
// firmware, the running accessory tells its type and versions, and the accessories server
// hears of every plug and unplug (all of them again at each connection).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "context.h"
#include "flyer/kwip_client.h"
#include "iddy/iddy.h"
#include "kwip/kwip.h"
#include "mcuload/mcuload.h"

namespace
{

constexpr const char *CHANNEL = "@/com/vantor/accessories";
constexpr const char *ACCESSORY_FIRMWARE = "/lib/firmware/sam/samd11_accessory.bin";
constexpr uint32_t MSG_ACCESSORY = 1;

// Through the accessory event pipe, from the device events to the main loop.
struct accessory_event {
    uint32_t number;
    int32_t type;
    int32_t unplugged;
};
// Records cross the pipe as raw bytes. At 12 bytes each write stays within PIPE_BUF and is atomic,
// so the reader gets whole records.
static_assert(sizeof(accessory_event) == 12);

// Only for log lines: an accessory of unknown type shows as "invalid" but is still announced with
// its raw type number.
const char *type_name(int type)
{
    static const char *const names[] = {"light", "claw", "gun"};
    return type >= 0 && type < 3 ? names[type] : "invalid";
}

// The format sends each value as 8 bits. state is 0 for plugged and 1 for unplugged.
void announce(mireld *ctx, unsigned number, unsigned type, unsigned state)
{
    kwip_ctx_send(ctx->accessory_channel, MSG_ACCESSORY, "%hhu%hhu%hhu", number, type, state);
}

// at points to the link that leads to the current entry, so the head needs no special case. The
// walk goes on after a match, as plugged adds entries without looking for an earlier one: from 2,
// 1, 2, forgetting 2 leaves 1.
void forget(mireld *ctx, unsigned number)
{
    for (accessory **at = &ctx->accessories; *at != nullptr;) {
        accessory *a = *at;
        if (a->number != number) {
            at = &a->next;
            continue;
        }
        MLOG(LOG_INFO, "remove accessory %d from the list", number);
        *at = a->next;
        free(a);
    }
}

// 0 with the byte, or the failure already logged.
int read_byte(unsigned number, int fd, uint8_t *byte)
{
    pollfd p = {fd, POLLIN, 0};
    // The wait applies to one byte, so a slow accessory can hold query_version for up to three
    // times accessory_read_ms.
    int ready = poll(&p, 1, mireld_durations.accessory_read_ms);
    if (ready == 0) {
        MLOG(LOG_ERR, "Accessory %d: read timeout", number);
        return -1;
    }
    if (ready < 0) {
        MLOG(LOG_ERR, "poll() failed for accessory %d: %s", number, strerror(errno));
        return -1;
    }
    ssize_t n = read(fd, byte, 1);
    // poll also reports a hang-up as ready; read then returns 0, which is logged as end of file
    // because errno says nothing about it.
    if (n != 1) {
        MLOG(LOG_ERR, "read() failed for accessory %d: %s", number,
             n == 0 ? "end of file" : strerror(errno));
        return -1;
    }
    return 0;
}

// Type, software and hardware version; false when the accessory did not tell them (logged).
bool query_version(unsigned number, int fd, uint8_t version[3])
{
    // The single byte "v" asks for the answer, which arrives as three bytes in the order type,
    // software, hardware.
    if (write(fd, "v", 1) != 1) {
        MLOG(LOG_ERR, "Accessory %d: failed to send version command.", number);
        return false;
    }
    for (int i = 0; i < 3; i++) {
        if (read_byte(number, fd, &version[i]) != 0) {
            MLOG(LOG_ERR, "Accessory %d: Failed to read version info.", number);
            return false;
        }
    }
    return true;
}

// Asks the accessory for its version, puts it at the head of the list and announces it. One that
// does not answer is closed and neither listed nor announced.
void plugged(mireld *ctx, unsigned number)
{
    int fd = mcul_open_device(static_cast<int>(number));
    if (fd < 0)
        return;
    uint8_t version[3];
    if (!query_version(number, fd, version)) {
        MLOG(LOG_WARN, "Ignoring unrecognized accessory %d", number);
        close(fd);
        return;
    }
    MLOG(LOG_DEBUG, "accessory type %02X detected (SW: %02X HW: %02X)", version[0], version[1],
         version[2]);
    MLOG(LOG_INFO, "Accessory %d, type %s plugged", number, type_name(version[0]));
    auto *entry = static_cast<accessory *>(calloc(1, sizeof(accessory)));
    // Without memory for an entry the accessory is still announced now, but it is not repeated at
    // the next connection.
    if (entry != nullptr) {
        *entry = {
            static_cast<uint8_t>(number), version[0], version[1], version[2], fd, ctx->accessories};
        ctx->accessories = entry;
    }
    // After a good close the entry's fd becomes -1; after a failed one it keeps the old number,
    // which nothing here closes again.
    if (close(fd) != 0)
        MLOG(LOG_ERR, "Could not close device");
    else if (entry != nullptr)
        entry->fd = -1;
    announce(ctx, number, version[0], 0);
}

void on_channel(kwip_ctx *, int event, kwip_conn *, kwip_msg *, void *userdata)
{
    auto *ctx = static_cast<mireld *>(userdata);
    switch (event) {
    case KWIP_EVENT_CONNECTED:
        MLOG(LOG_DEBUG, "kwip client: connected");
        // Set before accessory_events runs, which would otherwise leave the queue unread. Draining
        // the queue first brings the list up to date, so the loop below sends the accessories
        // present now.
        ctx->accessory_connected = true;
        accessory_events(ctx);
        // Polling of the pipe starts here, and starts again after accessory_events switched the
        // slot off during a disconnection.
        ctx->pollfds[SLOT_ACCESSORY_EVENT] = {ctx->accessory_pipe[0], POLLIN, 0};
        for (const accessory *a = ctx->accessories; a != nullptr; a = a->next) {
            MLOG(LOG_INFO, "Resend event accessory %d plugged, type %d", a->number, a->type);
            announce(ctx, a->number, a->type, 0);
        }
        break;
    case KWIP_EVENT_DISCONNECTED:
        MLOG(LOG_DEBUG, "kwip client: disconnected");
        ctx->accessory_connected = false;
        break;
    default:
        MLOG(LOG_ERR, "kwip client: unknown event = %d", event);
        break;
    }
}

// Both ends are set to -1, so a second call closes nothing; poll ignores a slot whose descriptor
// is negative.
void close_pipe(mireld *ctx)
{
    for (int &fd : ctx->accessory_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    ctx->pollfds[SLOT_ACCESSORY_EVENT].fd = -1;
}

} // namespace

// Does nothing and succeeds on boards other than hardware 6 and 7. Relies on idy_init having
// stored the hardware id, as idy_is_flitter3 gives 0 before that.
int accessories_init(mireld *ctx)
{
    if (!idy_is_flitter3())
        return 0;
    // Non-blocking at both ends: accessory_events reads until the pipe is empty, and a full pipe
    // must not stall accessory_uevent.
    if (pipe2(ctx->accessory_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        MLOG(LOG_ERR, "pipe2: %s\n", strerror(errno));
        ctx->accessory_pipe[0] = ctx->accessory_pipe[1] = -1;
        return -1;
    }
    ctx->accessory_connected = false;
    drone_kwip_client_create(&ctx->accessory_channel, CHANNEL, on_channel, ctx);
    if (ctx->accessory_channel == nullptr) {
        close_pipe(ctx);
        return -1;
    }
    // Only the channel is polled from here on; the event slot is filled in by on_channel once the
    // server is connected.
    ctx->pollfds[SLOT_ACCESSORY_CHANNEL] = {kwip_ctx_get_fd(ctx->accessory_channel), POLLIN, 0};
    return 0;
}

void accessories_stop(mireld *ctx)
{
    drone_kwip_ctx_destroy(ctx->accessory_channel);
    ctx->accessory_channel = nullptr;
    ctx->pollfds[SLOT_ACCESSORY_CHANNEL].fd = -1;
    close_pipe(ctx);
    while (ctx->accessories != nullptr) {
        accessory *a = ctx->accessories;
        ctx->accessories = a->next;
        free(a); // a descriptor kept after a failed close is not closed twice
    }
}

// A device in its boot loader (firmware false) is flashed only when the check does not return 0,
// then told to start its firmware; its unplugging is ignored. A device running its firmware only
// has its plug or unplug queued, and accessory_events does the rest.
void accessory_uevent(mireld *ctx, bool firmware, bool is_plugged)
{
    if (!firmware) {
        if (!is_plugged)
            return;
        if (mcul_check_firmware_from(0, ACCESSORY_FIRMWARE) != 0)
            mcul_flash_from(0, ACCESSORY_FIRMWARE);
        mcul_jump_to_firmware(0);
        return;
    }
    accessory_event record = {0, 0, is_plugged ? 0 : 1};
    // When the pipe is full the write fails at once, and the event is logged and dropped.
    if (ctx->accessory_pipe[1] < 0 ||
        write(ctx->accessory_pipe[1], &record, sizeof record) != sizeof record)
        MLOG(LOG_ERR, "cannot queue accessory event: %s", strerror(errno));
}

void accessories_channel_process(mireld *ctx)
{
    // -ETIMEDOUT is not logged as an error; other negative results are.
    int ret = kwip_ctx_process_fd(ctx->accessory_channel);
    if (ret < 0 && ret != -ETIMEDOUT)
        MLOG(LOG_ERR, "kwip_ctx_process_fd: %s\n", strerror(-ret));
}

void accessory_events(mireld *ctx)
{
    if (!ctx->accessory_connected) {
        MLOG(LOG_INFO, "Event received while kwip is disconnected");
        // The records stay in the pipe until the next connection. With the slot still active, poll
        // would report the unread pipe as ready on every turn and the loop would spin.
        ctx->pollfds[SLOT_ACCESSORY_EVENT].fd = -1;
        return;
    }
    accessory_event record;
    // Ends when the empty pipe makes read return -1, so one wake-up serves all queued records in
    // order.
    while (read(ctx->accessory_pipe[0], &record, sizeof record) == sizeof record) {
        // Cut to 8 bits to match the number stored in the list, so that forget finds the entry
        // plugged made: 258 becomes 2 in both places.
        unsigned number = record.number & 0xff;
        if (record.unplugged) {
            MLOG(LOG_INFO, "Accessory %d unplugged", number);
            forget(ctx, number);
            announce(ctx, number, static_cast<unsigned>(record.type), 1);
        } else {
            plugged(ctx, number);
        }
    }
}
