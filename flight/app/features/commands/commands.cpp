// The commands stream: its context, the threads "CmdsSend" and "CmdsRecv", and the reading of
// the link's three received buffers.
#include "commands.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <new>

#include "app_log.h"
#include "commands_context.h"
#include "network.h"
#include "qxnetwork/qxnetwork.h"

#define CMDS_SEND_STACK 32768
#define CMDS_RECV_STACK 16384

namespace
{

/* Buffers read in this order in every pass: the acknowledged one first, piloting last. */
constexpr int32_t read_order[] = {12, 11, 10};

/* A phone can send undecodable commands without end: each error is logged once, then counted,
 * the counts logged while they go on and when the receiving thread ends. Kinds 1 to 6 are the
 * decoder's errors -1 to -6, kind 0 any other code. */
constexpr uint32_t decode_error_kinds = 1 - QXCOMMANDS_ERROR_NO_SPACE;
constexpr int64_t decode_error_summary_period_us = 10 * 1000 * 1000;

// The result is an index below decode_error_kinds, which is 1 - (-6) = 7: error -3 gives 3, while
// -7 or a positive code gives 0.
uint32_t decode_error_kind(eQXCOMMANDS_ERROR error)
{
    return error < 0 && error >= QXCOMMANDS_ERROR_NO_SPACE ? static_cast<uint32_t>(-error) : 0;
}

// Called by ozl_repeats for the sum-ups. Kind 0 gathers several codes, so its line names none;
// kind 3 is logged as error -3 again.
void log_decode_errors(uint32_t kind, uint32_t count, int at_end, void *)
{
    const char *when = at_end ? "in all" : "so far";
    if (kind == 0)
        APP_LOG(COMMANDS, SUP_LOG_ERR, "Other errors while decoding command: %u %s", count, when);
    else
        APP_LOG(COMMANDS, SUP_LOG_ERR, "Error %d while decoding command: %u %s",
                -static_cast<int>(kind), count, when);
}

// Looked up at each use, so the context keeps no copy of the manager's pointer.
QXNETWORK_Manager_t *manager(const COMMANDS_context_t *context)
{
    return context->network != nullptr ? context->network->network_manager : nullptr;
}

// One read of an eventfd takes the whole count and resets it. On the non-blocking stop_fd a
// further read fails at once, which is what ends the loop in drain_stop.
bool take_count(int fd)
{
    uint64_t count = 0;
    return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

/* A count left by a stop that the receiving thread never read would end the next stream at
 * once. */
void drain_stop(COMMANDS_context_t *context)
{
    while (take_count(context->stop_fd)) {
    }
}

// Resumed first so that the thread can run to its end, which the delete waits for.
void end_thread(sup_thread_handle handle)
{
    sup_thread_resume(handle);
    sup_thread_delete(handle);
}

/* Both threads, or none. */
bool create_threads(COMMANDS_context_t *context)
{
    context->send_handle = context->recv_handle = nullptr;
    bool sending =
        sup_thread_create(&context->send_handle, &context->send_thread, 0,
                          COMMANDS_Send_ThreadHandler, context, CMDS_SEND_STACK, "CmdsSend") == 0;
    // Tried even when the first thread failed; the two flags are then looked at separately, so
    // whichever thread exists is ended.
    bool receiving = sup_thread_create(&context->recv_handle, &context->recv_thread, 0,
                                       COMMANDS_Receive_ThreadHandler, context, CMDS_RECV_STACK,
                                       "CmdsRecv") == 0;
    if (sending && receiving)
        return true;
    /* The one created ends at its first state check. */
    context->state.store(COMMANDS_STATE_STOPPING);
    if (sending)
        end_thread(context->send_handle);
    if (receiving)
        end_thread(context->recv_handle);
    context->send_handle = context->recv_handle = nullptr;
    // Back to STOPPED, so that a later COMMANDS_Start can try again.
    context->state.store(COMMANDS_STATE_STOPPED);
    return false;
}

/* Waits for data or the stop; false once the thread is to end. */
bool wait_for_data(COMMANDS_context_t *context)
{
    // The poll has no time limit, so a change of state alone would not wake the thread; the stop
    // needs a descriptor of its own.
    struct pollfd fds[2] = {{context->input_fd, POLLIN, 0}, {context->stop_fd, POLLIN, 0}};
    int ready;
    // A signal that interrupts the poll is no reason to end the stream.
    do
        ready = poll(fds, 2, -1);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return false;
    // Data comes before the stop: when both are ready, the frames already received are still
    // decoded before the thread ends.
    if (fds[0].revents & POLLIN) {
        // The event is taken before the buffers are read. A frame that arrives during the reading
        // raises it again, whereas taking it afterwards could swallow that frame's signal and
        // leave it unread until the next one.
        take_count(context->input_fd);
        while (COMMANDS_Receive_ReadData(context) == 0) {
        }
    }
    if (fds[1].revents & POLLIN) {
        take_count(context->stop_fd);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

COMMANDS_context_t *COMMANDS_New(BEHAVIOUR_context_t *behaviour, NETWORK_context_t *network,
                                 int *error, SETTINGS_context_t *settings)
{
    auto *context = new (std::nothrow) COMMANDS_context_t{};
    // The decoder is tried only when there is a context, so the one check below covers both
    // failures and both report COMMANDS_ERROR_DECODER.
    QXCOMMANDS_Decoder_t *decoder =
        context != nullptr ? QXCOMMANDS_Decoder_NewDecoder(nullptr) : nullptr;
    if (decoder == nullptr) {
        delete context;
        if (error != nullptr)
            *error = COMMANDS_ERROR_DECODER;
        return nullptr;
    }
    context->decoder = decoder;
    ozl_repeats_init(&context->decode_errors, decode_error_kinds, decode_error_summary_period_us);
    // The braces above left 0 here, which is a valid descriptor; -1 marks that COMMANDS_Start has
    // not fetched one yet.
    context->input_fd = -1;
    context->behaviour = behaviour;
    context->network = network;
    context->settings = settings;
    context->state.store(COMMANDS_STATE_STOPPED);
    // Non-blocking because drain_stop reads until a read fails; a blocking descriptor would hang
    // COMMANDS_Start there.
    context->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    COMMANDS_Common_RegisterCallbacks(context);
    COMMANDS_Flitter_RegisterCallbacks(context);
    if (error != nullptr)
        *error = 0;
    return context;
}

int COMMANDS_Start(COMMANDS_context_t *context)
{
    if (context == nullptr) {
        APP_LOG(COMMANDS, SUP_LOG_ERR, "Null context");
        return COMMANDS_ERROR_NULL;
    }
    // Starting a stream that is not stopped counts as success and changes nothing.
    if (context->state.load() != COMMANDS_STATE_STOPPED)
        return 0;
    APP_LOG(COMMANDS, SUP_LOG_INFO, "Starting commands stream");
    int fd = -1;
    eQXNETWORK_ERROR result = QXNETWORK_Manager_GetInputDataEventFd(manager(context), &fd);
    if (result != QXNETWORK_OK) {
        APP_LOG(COMMANDS, SUP_LOG_ERR, "Commands start failed");
        return result;
    }
    context->input_fd = fd;
    // Done before the receiving thread exists, so nothing else is reading the descriptor.
    drain_stop(context);
    if (!create_threads(context)) {
        APP_LOG(COMMANDS, SUP_LOG_ERR, "Commands start failed");
        return COMMANDS_ERROR_NULL;
    }
    // COMMANDS_Stop does nothing unless it finds RUNNING, so the state is set before either thread
    // is let go.
    context->state.store(COMMANDS_STATE_RUNNING);
    sup_thread_resume(context->send_handle);
    sup_thread_resume(context->recv_handle);
    APP_LOG(COMMANDS, SUP_LOG_INFO, "Commands stream started");
    return 0;
}

int COMMANDS_Stop(COMMANDS_context_t *context)
{
    if (context == nullptr) {
        APP_LOG(COMMANDS, SUP_LOG_ERR, "Null context");
        return COMMANDS_ERROR_NULL;
    }
    if (context->state.load() != COMMANDS_STATE_RUNNING)
        return 0;
    APP_LOG(COMMANDS, SUP_LOG_INFO, "Stopping commands stream");
    // The state goes first, then the event: a thread that is reading frames sees the state at its
    // next check, and one asleep in poll is woken by the write.
    context->state.store(COMMANDS_STATE_STOPPING);
    // An eventfd takes its count as an eight-byte integer, hence the uint64_t.
    uint64_t stop = COMMANDS_STOP_VALUE;
    if (write(context->stop_fd, &stop, sizeof stop) < 0)
        APP_LOG(COMMANDS, SUP_LOG_ERR, "Stop descriptor: %s", strerror(errno));
    sup_thread_delete(context->send_handle);
    sup_thread_delete(context->recv_handle);
    context->send_handle = context->recv_handle = nullptr;
    // Set only after both threads have ended, so that a new start cannot run beside the old ones.
    context->state.store(COMMANDS_STATE_STOPPED);
    return 0;
}

// Needs the stream stopped, since the receiving thread uses the decoder and the stop descriptor
// until it ends.
void COMMANDS_Delete(COMMANDS_context_t **pointer)
{
    if (pointer == nullptr || *pointer == nullptr)
        return;
    COMMANDS_context_t *context = *pointer;
    /* The input descriptor is the network manager's: it closes it. */
    if (context->stop_fd >= 0)
        close(context->stop_fd);
    QXCOMMANDS_Decoder_DeleteDecoder(&context->decoder);
    delete context;
    *pointer = nullptr;
}

void COMMANDS_Send_ThreadHandler(void *) {}

void COMMANDS_Receive_ThreadHandler(void *arg)
{
    auto *context = static_cast<COMMANDS_context_t *>(arg);
    APP_LOG(COMMANDS, SUP_LOG_INFO, "%s : %d : CHECK_QX_CMD_ON_EVTFD enabled! Wait for commands",
            __func__, __LINE__);
    // A stop that arrives while frames are being read ends the loop by the state, with the count
    // in stop_fd still unread; drain_stop clears it at the next start.
    while (context->state.load() != COMMANDS_STATE_STOPPING && wait_for_data(context)) {
    }
    // Logs the counts gathered since the last periodic sum-up, which would otherwise be lost with
    // the thread.
    ozl_repeats_sum_up_at_end(&context->decode_errors, log_decode_errors, nullptr);
}

// One pass takes at most one frame from each buffer and returns 0 if it got any, -1 if all were
// empty. With three frames in buffer 12 and one in 10, the first pass reads two, the next two
// passes one each, and the fourth returns -1, which ends the loop in wait_for_data.
int COMMANDS_Receive_ReadData(COMMANDS_context_t *context)
{
    int result = -1;
    for (int32_t buffer : read_order) {
        int32_t length = 0;
        if (QXNETWORK_Manager_TryReadData(manager(context), buffer, context->frame,
                                          COMMANDS_FRAME_SIZE, &length) != QXNETWORK_OK)
            continue;
        // Counts as read even if the decoding fails, so a bad frame does not hold up those behind
        // it.
        result = 0;
        // Decoded at once, because the next buffer is read into the same frame.
        COMMANDS_Decode(context, context->frame, length);
    }
    return result;
}

int COMMANDS_Decode(COMMANDS_context_t *context, const uint8_t *frame, int32_t length)
{
    eQXCOMMANDS_ERROR error = QXCOMMANDS_Decoder_DecodeCommand(context->decoder, frame, length);
    if (error == QXCOMMANDS_OK)
        return error;
    if (ozl_repeats_count(&context->decode_errors, decode_error_kind(error)))
        APP_LOG(COMMANDS, SUP_LOG_ERR, "%s: %d Error %d while decoding command",
                "COMMANDS_Receive_ReadData", __LINE__, error);
    // Reached only after an error, so the periodic counts appear while errors keep coming; what is
    // left is logged when the thread ends.
    ozl_repeats_sum_up_due(&context->decode_errors, log_decode_errors, nullptr);
    return error;
}

} // extern "C"
