// The data channels: the channel table, fragments with their CRC, and the operations that
// open, listen on, write, read and close a channel.
#include "rt_data_internal.h"

#include "ozl/ozl_assert.h"
#include "ozl/sup_thread.h"
#include "tqmx/trace_link.h"
#include "tqmx_log.h"
#include "trace_link_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tqmx::data
{
namespace
{

// Runs up to 31 named channels over the trace link, with channel 0 for commands and answers. A
// caller lends its buffer to a channel, sets a waiting state and sleeps; rt_data_recv copies an
// incoming block into that buffer, and a change of state wakes the sleeper. Writes leave as
// fragments through send_fragment, with one rt_data_write at a time for the whole table.
// rt_data_init has to run first, as it makes the locks. Where both are needed, the table lock is
// taken before a channel's lock.
constexpr uint8_t kDataHeader = 0xE9;
// The handle takes the low 5 bits, enough for 0 to 31, and the bit above them marks a CRC: 0x23 is
// channel 3 with a CRC.
constexpr uint8_t kCrcFlag = 0x20;
constexpr uint8_t kChannelBits = 0x1F;
constexpr uint32_t kWriteAnswer = 16;
constexpr uint32_t kListenAnswer = 256;
// A fragment is sent again after up to five refusals in a row; the sixth ends the write.
constexpr int kRetries = 5;
constexpr uint32_t kServiceStack = 8192;
// Answer texts end within one short frame.
constexpr size_t kAnswerMax = 254;

// A slot is in use while its name is set, and its index is its handle. The slots are static, so a
// reference outlives a close but may then stand for another name.
RtDataChannel channels[RT_DATA_CHANNELS];
sup_mutex table_lock;
// The handle being written, -1 when none.
int writer = -1;
// Guards writer alone and is released before another lock is taken.
sup_mutex writer_lock;
uint8_t control_buffer[kControlBuffer];

// Static, so that they outlive rt_data_init, whose threads run on after it returns.
sup_thread control_thread;
sup_thread host_to_target_thread;
sup_thread_handle control_handle;
sup_thread_handle host_to_target_handle;

void check_handle(int handle)
{
    if (handle < 0 || handle >= RT_DATA_CHANNELS)
        ozl_assert("handle < 0x20", __FILE__, __LINE__, __func__);
}

void check_name(const char *name)
{
    if (name == nullptr)
        ozl_assert("name != ((void *)0)", __FILE__, __LINE__, __func__);
}

class ChannelLock
{
  public:
    explicit ChannelLock(RtDataChannel &ch) : ch_(ch) { sup_mutex_lock(&ch_.lock); }
    ~ChannelLock() { sup_mutex_unlock(&ch_.lock); }
    ChannelLock(const ChannelLock &) = delete;
    ChannelLock &operator=(const ChannelLock &) = delete;

  private:
    RtDataChannel &ch_;
};

// Needs the channel's lock, which is given up while asleep and held again on return. The loop
// matters because the condition is also broadcast with the state unchanged, as set_response does
// for a block nobody is reading.
void wait_while(RtDataChannel &ch, int32_t state)
{
    while (ch.state == state)
        sup_cond_wait(&ch.changed);
}

// Takes the first free slot 1 to 31; with the table lock held.
RtDataChannel &take_slot(const char *name, int32_t origin, int32_t mode)
{
    RtDataChannel *ch = nullptr;
    for (int h = 1; h < RT_DATA_CHANNELS && ch == nullptr; ++h)
        if (channels[h].name == nullptr)
            ch = &channels[h];
    if (ch == nullptr)
        ozl_assert("h != ((void *)0)", __FILE__, __LINE__, __func__);
    ChannelLock lock(*ch);
    ch->name = strdup(name);
    ch->origin = origin;
    ch->mode = mode;
    // Handle, lock and condition stay as rt_data_init made them; the rest starts afresh, with no
    // buffer lent.
    ch->state = STATE_CLOSED;
    ch->ptr = nullptr;
    ch->size = 0;
    ch->len = 0;
    ch->seq = 0;
    return *ch;
}

// The caller must hold neither lock. The table lock is needed as well as the channel's, because
// name searches compare the name being freed here under the table lock alone.
void free_slot(RtDataChannel &ch)
{
    sup_mutex_lock(&table_lock);
    {
        ChannelLock lock(ch);
        std::free(ch.name);
        ch.name = nullptr;
        ch.state = STATE_CLOSED;
        ch.ptr = nullptr;
        ch.size = 0;
        ch.len = 0;
        ch.origin = 0;
        ch.mode = 0;
    }
    sup_mutex_unlock(&table_lock);
}

// Sends one command text, terminator included, on the control channel; whether all went out.
bool send_command(const char *text)
{
    // The terminator counts as data, so the result is false for a command that does not fit whole
    // into one fragment.
    const uint32_t length = static_cast<uint32_t>(std::strlen(text)) + 1;
    return send_fragment(channels[0], reinterpret_cast<const uint8_t *>(text), length) == length;
}

uint32_t le32(const uint8_t *p)
{
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Stores a valid block for whoever waits on the channel; with its lock held.
void set_response(RtDataChannel &ch, const uint8_t *data, uint32_t n)
{
    // rt_data_recv has already checked that a buffer is lent and that n fits into it.
    if (n != 0)
        std::memcpy(ch.ptr, data, n);
    // A block that fills the buffer exactly gets no terminator, so readers must go by ch.len.
    if (n < ch.size)
        ch.ptr[n] = 0;
    ch.len = n;
    // Data completes a read and nothing else: a wait in STATE_ACK or STATE_OPENING goes on until
    // its state is set by other means.
    if (ch.state == STATE_READING)
        ch.state = STATE_RECEIVED;
    sup_cond_broadcast(&ch.changed);
}

} // namespace

// Resumes the thread only if its creation returned 0; the caller is not told of a failure.
void start_service(sup_thread_handle *handle, sup_thread *record, sup_thread_entry entry,
                   const char *name)
{
    if (sup_thread_create(handle, record, SUP_PRIO_LOWEST, entry, nullptr, kServiceStack, name) ==
        0)
        sup_thread_resume(*handle);
}

RtDataChannel &channel(int handle)
{
    check_handle(handle);
    return channels[handle];
}

// The control channel can be found too, under its own name. The name must not be null.
RtDataChannel *find_channel(const char *name)
{
    RtDataChannel *found = nullptr;
    sup_mutex_lock(&table_lock);
    for (RtDataChannel &ch : channels)
        if (ch.name != nullptr && std::strcmp(ch.name, name) == 0) {
            found = &ch;
            break;
        }
    sup_mutex_unlock(&table_lock);
    return found;
}

// Takes no lock itself. The state is set before the broadcast because wait_while tests it on
// waking.
void set_state(RtDataChannel &ch, int32_t state)
{
    ch.state = state;
    sup_cond_broadcast(&ch.changed);
}

// Returns how many data bytes the fragment took, or 0 when the link did not take the whole frame.
// That may be less than asked, so the caller goes on from the returned count. Waiting for the
// acknowledgement is left to the caller too.
uint32_t send_fragment(RtDataChannel &ch, const uint8_t *data, uint32_t length)
{
    if (data == nullptr)
        ozl_assert("data != ((void *)0)", __FILE__, __LINE__, __func__);
    const uint32_t n =
        tqmx::cut_before_end_pair(data, length < kFragmentMax ? length : kFragmentMax);
    const bool acknowledged = ch.mode == RT_DATA_MODE_ACK;
    // The control channel is in acknowledged mode but carries no CRC.
    const bool with_crc = acknowledged && ch.handle != 0;
    uint8_t crc[4];
    if (with_crc) {
        const uint32_t c = compute_eec(data, n);
        // Lowest byte first, the order le32 reads: 0x11223344 goes out as 44 33 22 11.
        for (int i = 0; i < 4; ++i)
            crc[i] = static_cast<uint8_t>(c >> (8 * i));
    }
    // The length byte counts sequence byte, data and CRC. 10 data bytes with a CRC give 1 + 10 + 4
    // = 15 there, and 6 + 10 + 4 + 2 = 22 bytes on the link.
    const uint8_t header[6] = {TQMX_FRAME_START0,
                               TQMX_FRAME_START1,
                               kDataHeader,
                               static_cast<uint8_t>(ch.handle | (with_crc ? kCrcFlag : 0)),
                               static_cast<uint8_t>(1 + n + (with_crc ? 4 : 0)),
                               ch.seq};
    static const uint8_t trailer[2] = {TQMX_FRAME_END0, TQMX_FRAME_END1};
    const TQMX_CHUNK pieces[] = {
        {header, sizeof header}, {data, n}, {crc, with_crc ? 4u : 0u}, {trailer, 2}};
    const int total = static_cast<int>(sizeof header + n + (with_crc ? 4 : 0) + 2);
    // The answer may come back before the send returns: wait for it from now on.
    if (acknowledged) {
        ChannelLock lock(ch);
        ch.state = STATE_ACK;
    }
    // Keeps the pieces of this frame together against other senders that take the same lock.
    rt_tx_lock();
    const int sent = uart_rt_send_chunks(pieces, 4);
    rt_tx_unlock();
    if (sent != total) {
        OZL_LOG(POS, SUP_LOG_ERR, "%s: failed to send complete chunk length=%d => %d vs %d\n",
                "send_fragment", static_cast<int>(n), sent, total);
        return 0;
    }
    return n;
}

} // namespace tqmx::data

using tqmx::data::ChannelLock;
using tqmx::data::channels;
using tqmx::data::RtDataChannel;

extern "C" {

TQMX_API void rt_data_init(void)
{
    // Runs once per process: a second call would make the control channel and the three
    // threads again.
    static std::once_flag once;
    std::call_once(once, [] {
        // Locks and slots come before the registration and the threads below, which may use them
        // at once.
        sup_mutex_init(&tqmx::data::table_lock, 0);
        sup_mutex_init(&tqmx::data::writer_lock, 0);
        for (int h = 0; h < RT_DATA_CHANNELS; ++h) {
            RtDataChannel &ch = channels[h];
            sup_mutex_init(&ch.lock, 0);
            sup_cond_init(&ch.changed, &ch.lock);
            ch.handle = h;
            ch.state = STATE_CLOSED;
        }
        RtDataChannel &control = channels[0];
        // Having a name, slot 0 counts as taken. Its buffer is lent for good, so blocks can arrive
        // on it without a reader.
        control.name = strdup("Control channel");
        control.mode = RT_DATA_MODE_ACK;
        control.origin = tqmx::data::kControl;
        control.internal_buffer = tqmx::data::control_buffer;
        control.internal_size = sizeof tqmx::data::control_buffer;
        control.ptr = control.internal_buffer;
        control.size = control.internal_size;
        UARTRT_Dispatch_Register(TQMX_DISPATCH_DATA, rt_data_recv, "Data");
        tqmx::data::start_service(&tqmx::data::control_handle, &tqmx::data::control_thread,
                                  tqmx::data::control_handler, "Control handler");
        tqmx::data::start_service(&tqmx::data::host_to_target_handle,
                                  &tqmx::data::host_to_target_thread,
                                  tqmx::data::host_to_target_handler, "HOST2TARGET HANDLER");
        start_bridge_handler();
    });
}

TQMX_API int rt_data_open(const char *name, const char *argument, int32_t mode)
{
    tqmx::data::check_name(name);
    sup_mutex_lock(&tqmx::data::table_lock);
    for (const RtDataChannel &ch : channels) {
        if (ch.name != nullptr && std::strcmp(ch.name, name) == 0) {
            sup_mutex_unlock(&tqmx::data::table_lock);
            OZL_LOG(POS, SUP_LOG_ERR, "A channel %s already exists\n", name);
            return -1;
        }
    }
    // Still under the table lock: otherwise another thread could take the same name between the
    // search and this call.
    RtDataChannel &ch = tqmx::data::take_slot(name, tqmx::data::kOpened, mode);
    sup_mutex_unlock(&tqmx::data::table_lock);
    char command[tqmx::data::kControlBuffer];
    // Slot 3, name log and no argument give "O 3 log (null)". snprintf cuts a text that is too
    // long for the buffer.
    std::snprintf(command, sizeof command, "O %d %s %s", ch.handle, name,
                  argument != nullptr ? argument : "(null)");
    if (!tqmx::data::send_command(command)) {
        tqmx::data::free_slot(ch);
        return -1;
    }
    // The channel counts as open once the command has gone out; no answer is waited for here.
    ChannelLock lock(ch);
    ch.state = STATE_OPEN;
    return ch.handle;
}

TQMX_API int rt_data_listen(const char *name, char *argument, uint32_t size)
{
    tqmx::data::check_name(name);
    sup_mutex_lock(&tqmx::data::table_lock);
    RtDataChannel *existing = nullptr;
    for (RtDataChannel &ch : channels)
        if (ch.name != nullptr && std::strcmp(ch.name, name) == 0)
            existing = &ch;
    // A known name is logged but not turned away: its slot is listened on again.
    if (existing != nullptr)
        OZL_LOG(POS, SUP_LOG_ERR, "An channel with name %s is already open\n", name);
    RtDataChannel &ch = existing != nullptr
                            ? *existing
                            : tqmx::data::take_slot(name, tqmx::data::kListened, RT_DATA_MODE_ACK);
    sup_mutex_unlock(&tqmx::data::table_lock);

    uint8_t answer[tqmx::data::kListenAnswer];
    ChannelLock lock(ch);
    for (;;) {
        // Lent anew in each round, because a failed round takes the buffer back below.
        ch.ptr = answer;
        ch.size = sizeof answer;
        ch.len = 0;
        ch.state = STATE_OPENING;
        tqmx::data::wait_while(ch, STATE_OPENING);
        const int32_t state = ch.state;
        if (state == STATE_OPEN) {
            // Leaves room for the terminator: size 8 and 12 received bytes give 7 bytes and a
            // zero. Size 0 is handled apart, since size - 1 would wrap.
            const uint32_t n = size == 0 ? 0 : (ch.len < size - 1 ? ch.len : size - 1);
            if (argument != nullptr && size != 0) {
                std::memcpy(argument, answer, n);
                argument[n] = '\0';
            }
            ch.len = 0;
            // answer lies on this stack, so the channel must not keep its address past the return.
            ch.ptr = nullptr;
            ch.size = 0;
            sup_cond_broadcast(&ch.changed);
            return ch.handle;
        }
        ch.ptr = nullptr;
        ch.size = 0;
        if (state == STATE_HOST_CLOSED)
            return -1;
        OZL_LOG(POS, SUP_LOG_ERR, "listen fail on channel %d. state = %d - retrying\n", ch.handle,
                state);
    }
}

TQMX_API int rt_data_write(int handle, const void *data, uint32_t length)
{
    RtDataChannel &ch = tqmx::data::channel(handle);
    sup_mutex_lock(&tqmx::data::writer_lock);
    // A second writer, even on another channel, gets 0 at once instead of waiting its turn.
    const bool busy = tqmx::data::writer != -1;
    if (!busy)
        tqmx::data::writer = handle;
    sup_mutex_unlock(&tqmx::data::writer_lock);
    if (busy)
        return 0;

    uint8_t answer[tqmx::data::kWriteAnswer];
    {
        ChannelLock lock(ch);
        // Room for a short answer text. The loop below judges the outcome by the state and does
        // not read the text.
        ch.ptr = answer;
        ch.size = sizeof answer;
        ch.len = 0;
        ch.state = STATE_ACK;
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint32_t accepted = 0;
    int retries = tqmx::data::kRetries;
    bool failed = false;
    while (accepted < length) {
        const uint32_t n = tqmx::data::send_fragment(ch, bytes + accepted, length - accepted);
        if (n == 0) {
            failed = true;
            break;
        }
        // Without acknowledgements a fragment counts as accepted once it is sent.
        if (ch.mode != RT_DATA_MODE_ACK) {
            accepted += n;
            continue;
        }
        int32_t state;
        {
            ChannelLock lock(ch);
            // send_fragment set STATE_ACK before sending, so an answer that is already in ends
            // this wait immediately.
            tqmx::data::wait_while(ch, STATE_ACK);
            state = ch.state;
        }
        if (state == STATE_REFUSED) {
            // accepted has not moved, so the next round sends from the same offset. An accepted
            // fragment restores the full number of retries.
            if (retries == 0)
                break;
            --retries;
        } else if (state == STATE_OPEN) {
            accepted += n;
            retries = tqmx::data::kRetries;
        } else {
            OZL_LOG(POS, SUP_LOG_ERR, "Unexpected state %d", state);
        }
    }
    {
        ChannelLock lock(ch);
        ch.ptr = nullptr;
        ch.size = 0;
    }
    sup_mutex_lock(&tqmx::data::writer_lock);
    tqmx::data::writer = -1;
    sup_mutex_unlock(&tqmx::data::writer_lock);
    // A failed send gives 0 even if earlier fragments were accepted; running out of retries gives
    // the count accepted so far.
    return failed ? 0 : static_cast<int>(accepted);
}

TQMX_API int rt_data_read(int handle, void *buffer, uint32_t size)
{
    // Channel 0 has its own lasting buffer, which a read would replace and then clear.
    if (handle == 0)
        ozl_assert("handle != 0", __FILE__, __LINE__, __func__);
    if (buffer == nullptr)
        ozl_assert("data != ((void *)0)", __FILE__, __LINE__, __func__);
    RtDataChannel &ch = tqmx::data::channel(handle);
    ChannelLock lock(ch);
    ch.ptr = static_cast<uint8_t *>(buffer);
    ch.size = size;
    ch.len = 0;
    int result;
    for (;;) {
        // Set under the lock, which is first given up inside the wait, so a block cannot slip in
        // unnoticed between the two.
        ch.state = STATE_READING;
        tqmx::data::wait_while(ch, STATE_READING);
        // The result is the byte count for a received block, 0 when the host has closed the
        // channel and -1 when the state is STATE_CLOSED. Other states start the wait again with
        // the same buffer.
        if (ch.state == STATE_RECEIVED) {
            ch.state = STATE_OPEN;
            result = static_cast<int>(ch.len);
            break;
        }
        if (ch.state == STATE_HOST_CLOSED) {
            result = 0;
            break;
        }
        if (ch.state == STATE_CLOSED) {
            result = -1;
            break;
        }
        OZL_LOG(POS, SUP_LOG_ERR, "state = %d - listening again\n", ch.state);
    }
    // The caller's buffer is not ours once the read is over.
    ch.ptr = nullptr;
    ch.size = 0;
    return result;
}

TQMX_API int rt_data_timed_read(int handle, void *buffer, uint32_t size)
{
    return rt_data_read(handle, buffer, size);
}

TQMX_API void rt_data_send_ack(int positive, int handle, const char *text)
{
    char answer[tqmx::data::kAnswerMax + 1];
    int n =
        text != nullptr
            ? std::snprintf(answer, sizeof answer, "%c %d %s", positive ? '+' : '-', handle, text)
            : std::snprintf(answer, sizeof answer, "%c %d", positive ? '+' : '-', handle);
    // snprintf returns the length the uncut text would have had, so 300 is brought down to the 254
    // bytes really stored. With the sequence byte that makes 255, the most the length byte can
    // hold.
    const uint32_t length = static_cast<uint32_t>(
        n < 0 ? 0 : (static_cast<size_t>(n) < sizeof answer ? n : sizeof answer - 1));
    // Built here because send_fragment would put the control channel into STATE_ACK. The
    // terminator is not sent: "- 3" is 3 bytes, with a length byte of 4.
    const uint8_t header[6] = {TQMX_FRAME_START0,
                               TQMX_FRAME_START1,
                               tqmx::data::kDataHeader,
                               0,
                               static_cast<uint8_t>(1 + length),
                               0};
    static const uint8_t trailer[2] = {TQMX_FRAME_END0, TQMX_FRAME_END1};
    const TQMX_CHUNK pieces[] = {{header, sizeof header}, {answer, length}, {trailer, 2}};
    rt_tx_lock();
    uart_rt_send_chunks(pieces, 3);
    rt_tx_unlock();
}

TQMX_API int rt_data_close(int handle)
{
    RtDataChannel &ch = tqmx::data::channel(handle);
    int32_t state;
    char command[tqmx::data::kControlBuffer] = "";
    {
        // State and name are copied out and the lock is released before going on, because
        // free_slot takes the table lock first and this one second.
        ChannelLock lock(ch);
        state = ch.state;
        if (ch.name != nullptr)
            std::snprintf(command, sizeof command, "C %d %s", handle, ch.name);
    }
    // The host gets no command for a channel it has closed itself or one in STATE_CLOSED; the slot
    // is freed in either case.
    if (state != STATE_CLOSED && state != STATE_HOST_CLOSED)
        tqmx::data::send_command(command);
    tqmx::data::free_slot(ch);
    return 0;
}

TQMX_API void rt_data_recv(uint8_t *frame)
{
    const int handle = frame[0] & tqmx::data::kChannelBits;
    const bool with_crc = (frame[0] & tqmx::data::kCrcFlag) != 0;
    // Sequence byte, data and CRC: L bytes, or 256 * X - 1 bytes after X in the long form.
    const uint8_t *body = frame + 3;
    uint32_t length = frame[2];
    if (length == 0 && frame[3] != TQMX_FRAME_END0) {
        // X = 2 stands for 511 bytes starting at frame + 4. A zero length followed by the end byte
        // is not the long form and is dropped below.
        length = 256u * frame[3] - 1;
        body = frame + 4;
    }
    // The sequence byte, plus 4 bytes when there is a CRC. Shorter frames must be dropped, as
    // length - minimum would wrap; 15 with a CRC leaves 10 data bytes.
    const uint32_t minimum = with_crc ? 5 : 1;
    if (length < minimum) {
        OZL_LOG(POS, SUP_LOG_ERR, "channel %d: malformed frame of %d bytes, dropped\n", handle,
                static_cast<int>(length));
        return;
    }
    sup_mutex_lock(&tqmx::data::writer_lock);
    // While rt_data_write runs, its channel has just the small answer buffer, so blocks for it are
    // dropped. Channel 0 is exempt and stays reachable during a write.
    const bool written = handle != 0 && tqmx::data::writer == handle;
    sup_mutex_unlock(&tqmx::data::writer_lock);
    if (written)
        return;

    const uint8_t *data = body + 1;
    const uint32_t n = length - minimum;
    bool valid = !with_crc || compute_eec(data, n) == tqmx::data::le32(data + n);
    RtDataChannel &ch = channels[handle];
    {
        ChannelLock lock(ch);
        // A block that does not fit is dropped whole, not cut. A channel has no buffer unless a
        // call has lent one, apart from channel 0.
        if (n > ch.size || ch.ptr == nullptr) {
            OZL_LOG(POS, SUP_LOG_ERR, "no room for channel %d : need %d / avail %d\n", handle,
                    static_cast<int>(n), static_cast<int>(ch.size));
            valid = false;
        }
        if (valid)
            tqmx::data::set_response(ch, data, n);
    }
    // Sent after the channel's lock is released. Blocks without a CRC are not answered; a lack of
    // room for them is just logged.
    if (!valid && handle != 0 && with_crc)
        rt_data_send_ack(0, handle, nullptr);
}

} // extern "C"
