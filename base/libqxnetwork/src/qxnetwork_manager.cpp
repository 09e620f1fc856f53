/*
 * Sets up, stops and frees the record that the sending and receiving threads share, and lays out
 * the frames they exchange. Creation checks both buffer tables through the same lookups used later
 * to find a buffer by id, and yields either a complete manager or null. Stopping only raises a
 * flag and wakes the threads; deletion must wait until they have returned, because it walks the
 * queues without the lock.
 */
#include <errno.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "manager.h"
#include "qxsal/qxsal.h"
#include "ozl/sup_time.h"

namespace qxnetwork
{

const char *const kTag = "QXNetwork";

int64_t now_us()
{
    return sup_time_usec();
}

// The caller provides room for the header plus length bytes; nothing is checked here. The size
// field counts the header too: a 2-byte payload gives size 9, written as 09 00 00 00.
size_t encode_frame(uint8_t *out, uint8_t type, uint8_t id, uint8_t seq, const uint8_t *payload,
                    size_t length)
{
    uint32_t size = static_cast<uint32_t>(QXNETWORK_HEADER_SIZE + length);
    out[0] = type;
    out[1] = id;
    out[2] = seq;
    for (int i = 0; i < 4; i++)
        out[3 + i] = static_cast<uint8_t>(size >> (8 * i));
    for (size_t i = 0; i < length; i++)
        out[QXNETWORK_HEADER_SIZE + i] = payload[i];
    return size;
}

namespace
{

bool valid(const QXNETWORK_IOBufferParam_t &p, int32_t id_count)
{
    // Ids 0 and 1 are taken by pings and their answers, and an id must fit the single byte it has
    // in the frame header.
    return p.id > QXNETWORK_PONG_BUFFER && p.id < id_count && p.id <= 255 &&
           p.data_type >= QXNETWORK_FRAME_TYPE_DATA &&
           p.data_type <= QXNETWORK_FRAME_TYPE_DATA_WITH_ACK && p.cells > 0 &&
           p.max_data_size > 0 && p.max_data_size <= QXNETWORK_MAX_PAYLOAD &&
           p.sending_wait_ms >= 0 && p.retries >= -1;
}

/* Buffer ids are unique across both tables. */
bool add_buffers(QXNETWORK_Manager_t *m, int32_t count, const QXNETWORK_IOBufferParam_t *params,
                 bool output)
{
    // A null table is accepted only with a count of 0.
    if (count < 0 || (count > 0 && params == nullptr))
        return false;
    for (int32_t i = 0; i < count; i++) {
        const QXNETWORK_IOBufferParam_t &p = params[i];
        // The lookups see the entries added so far, so an id repeated in the same table or in the
        // other one is refused. Entries already added stay behind on failure; the caller then
        // deletes the whole manager.
        if (!valid(p, m->link->buffer_id_count) || m->output(p.id) != nullptr ||
            m->input(p.id) != nullptr)
            return false;
        if (output) {
            // Growing the vector can move its entries, so pointers from output() or input() must
            // not be kept until both tables are filled.
            m->outputs.push_back({});
            m->outputs.back().param = p;
        } else {
            m->inputs.push_back({});
            m->inputs.back().param = p;
        }
    }
    return true;
}

} // namespace

} // namespace qxnetwork

// The pointer leads into the manager's own table; an unknown id gives null.
qxnetwork::OutputBuffer *QXNETWORK_Manager_t::output(int32_t id)
{
    for (auto &b : outputs)
        if (b.param.id == id)
            return &b;
    return nullptr;
}

qxnetwork::InputBuffer *QXNETWORK_Manager_t::input(int32_t id)
{
    for (auto &b : inputs)
        if (b.param.id == id)
            return &b;
    return nullptr;
}

extern "C" {

const char *QXNETWORK_Error_ToString(eQXNETWORK_ERROR error)
{
    switch (error) {
    case QXNETWORK_OK:
        return "No error";
    case QXNETWORK_ERROR:
        return "Unknown generic error";
    case QXNETWORK_ERROR_ALLOC:
        return "Memory allocation error";
    case QXNETWORK_ERROR_BAD_PARAMETER:
        return "Bad parameters";
    case QXNETWORK_ERROR_ID_UNKNOWN:
        return "Unknown buffer id";
    case QXNETWORK_ERROR_BUFFER_SIZE:
        return "Data does not fit";
    case QXNETWORK_ERROR_BUFFER_EMPTY:
        return "Buffer empty";
    case QXNETWORK_ERROR_BUFFER_FULL:
        return "Buffer full";
    case QXNETWORK_ERROR_STOPPED:
        return "Manager stopped";
    }
    // Reached only by a value outside the enum.
    return "Unknown value";
}

QXNETWORK_Manager_t *QXNETWORK_Manager_New(
    QXNETWORKAL_Manager_t *link, int32_t output_count, const QXNETWORK_IOBufferParam_t *outputs,
    int32_t input_count, const QXNETWORK_IOBufferParam_t *inputs, int32_t disconnect_timeout_ms,
    QXNETWORK_Manager_OnDisconnect_t on_disconnect, void *custom, eQXNETWORK_ERROR *error)
{
    eQXNETWORK_ERROR result = QXNETWORK_OK;
    QXNETWORK_Manager_t *m = nullptr;
    // Of the values up to 0, only -1 is accepted, as the request for the default.
    if (link == nullptr || (disconnect_timeout_ms <= 0 && disconnect_timeout_ms != -1)) {
        result = QXNETWORK_ERROR_BAD_PARAMETER;
    } else if ((m = new (std::nothrow) QXNETWORK_Manager_t{}) == nullptr) {
        result = QXNETWORK_ERROR_ALLOC;
    } else {
        m->link = link;
        // The long long factor keeps the product in 64 bits: in 32 bits, anything above 2147483 ms
        // would overflow.
        m->disconnect_timeout_us =
            1000LL * (disconnect_timeout_ms == -1 ? QXNETWORK_DEFAULT_DISCONNECT_TIMEOUT_MS
                                                  : disconnect_timeout_ms);
        m->on_disconnect = on_disconnect;
        m->custom = custom;
        ozl_repeats_init(&m->drops, qxnetwork::kDropKinds, qxnetwork::kDropSummaryPeriodUs);
        if (!qxnetwork::add_buffers(m, output_count, outputs, true) ||
            !qxnetwork::add_buffers(m, input_count, inputs, false))
            result = QXNETWORK_ERROR_BAD_PARAMETER;
        else if ((m->event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0)
            result = QXNETWORK_ERROR;
        // The event descriptor is created last, so on each failure path there is none to close and
        // deleting the record is enough.
        if (result != QXNETWORK_OK) {
            delete m;
            m = nullptr;
        }
    }
    if (error != nullptr)
        *error = result;
    return m;
}

eQXNETWORK_ERROR QXNETWORK_Manager_SetMinimumTimeBetweenSends(QXNETWORK_Manager_t *manager,
                                                              int32_t ms)
{
    if (manager == nullptr || ms < 0)
        return QXNETWORK_ERROR_BAD_PARAMETER;
    std::lock_guard<std::mutex> lock(manager->mutex);
    manager->min_between_sends_ms = ms;
    return QXNETWORK_OK;
}

void QXNETWORK_Manager_Stop(QXNETWORK_Manager_t *manager)
{
    if (manager == nullptr)
        return;
    {
        // Setting the flag under the mutex means that a thread which has just tested it and is
        // about to wait cannot miss the notification.
        std::lock_guard<std::mutex> lock(manager->mutex);
        manager->stopping = true;
    }
    manager->wake.notify_all();
    // A thread blocked in the link does not wait on the condition variable, so it needs its own
    // wake-up.
    QXNETWORKAL_Manager_Interrupt(manager->link);
}

eQXNETWORK_ERROR QXNETWORK_Manager_GetInputDataEventFd(QXNETWORK_Manager_t *manager, int *fd)
{
    if (manager == nullptr || fd == nullptr)
        return QXNETWORK_ERROR_BAD_PARAMETER;
    *fd = manager->event_fd;
    // The descriptor stays the manager's: deletion closes it, so the caller must not.
    return QXNETWORK_OK;
}

void QXNETWORK_Manager_Delete(QXNETWORK_Manager_t **manager)
{
    if (manager == nullptr || *manager == nullptr)
        return;
    QXNETWORK_Manager_t *m = *manager;
    // Each frame still queued gets one cancel call, and its return value is ignored, so asking for
    // a retry has no effect. The data pointer leads into the queue and is valid only during the
    // call, which is why this comes before the delete.
    for (auto &b : m->outputs)
        for (auto &item : b.queue)
            if (item.callback != nullptr)
                item.callback(b.param.id, item.frame.data, item.custom,
                              QXNETWORK_CALLBACK_STATUS_CANCEL);
    if (m->event_fd >= 0)
        close(m->event_fd);
    delete m;
    *manager = nullptr;
}

} // extern "C"
