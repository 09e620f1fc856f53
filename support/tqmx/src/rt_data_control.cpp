// The thread "Control handler": interprets the host's commands on the control channel.
#include "rt_data_internal.h"

#include "ozl/ozl_assert.h"
#include "tqmx_log.h"

#include <cstdio>
#include <cstring>

namespace tqmx::data
{
namespace
{

void garbage(const char *text)
{
    OZL_LOG(POS, SUP_LOG_ERR, "garbage '%s'  on control channel\n", text);
}

// "+ <handle>" or "- <handle>": the host's answer to a fragment.
void answer(const char *text, int32_t new_state)
{
    int handle = -1;
    int end = 0;
    // Only handles of the table: anything else would index past it.
    if (std::sscanf(text + 1, " %2d%n", &handle, &end) != 1 || handle < 0 ||
        handle >= RT_DATA_CHANNELS) {
        garbage(text);
        return;
    }
    const char *rest = text + 1 + end;
    while (*rest == ' ')
        ++rest;
    RtDataChannel &ch = channel(handle);
    sup_mutex_lock(&ch.lock);
    if (ch.state == STATE_ACK) {
        if (ch.ptr != nullptr && ch.size != 0) {
            ch.ptr[0] = static_cast<uint8_t>(*rest);
            ch.len = 1;
        }
        set_state(ch, new_state);
    } else {
        OZL_LOG(POS, SUP_LOG_ERR, "channel %d is not in STATE_ACK state (%d)\n", handle, ch.state);
    }
    sup_mutex_unlock(&ch.lock);
}

// The channel a command names (and its argument, when one is wanted); null when the command
// does not parse or names no channel, which is logged and answered.
RtDataChannel *named_channel(const char *text, char *name, char *argument)
{
    const int words = argument != nullptr ? 2 : 1;
    const int parsed = argument != nullptr ? std::sscanf(text + 1, " %64s %64s", name, argument)
                                           : std::sscanf(text + 1, " %64s", name);
    if (parsed != words) {
        garbage(text);
        return nullptr;
    }
    RtDataChannel *ch = find_channel(name);
    if (ch == nullptr) {
        OZL_LOG(POS, SUP_LOG_ERR, "no channel %s\n", name);
        rt_data_send_ack(0, 0, "");
    }
    return ch;
}

// "O <name> <argument>": the host accepts a channel the device listens on.
void host_open(const char *text)
{
    char name[kWordMax + 1];
    char argument[kWordMax + 1];
    RtDataChannel *ch = named_channel(text, name, argument);
    if (ch == nullptr)
        return;
    sup_mutex_lock(&ch->lock);
    const int32_t state = ch->state;
    if (state == STATE_OPENING) {
        const size_t length = std::strlen(argument);
        const size_t n = ch->size == 0 ? 0 : (length < ch->size - 1 ? length : ch->size - 1);
        if (ch->ptr != nullptr && ch->size != 0) {
            std::memcpy(ch->ptr, argument, n);
            ch->ptr[n] = 0;
        }
        ch->len = static_cast<uint32_t>(n);
        set_state(*ch, STATE_OPEN);
    } else if (state == STATE_READING) {
        OZL_LOG(POS, SUP_LOG_ERR, "channel %s in STATE_READING state. Closing it\n", name);
        set_state(*ch, STATE_CLOSED);
    } else {
        OZL_LOG(POS, SUP_LOG_ERR, "channel %s is not in STATE_OPENING state (%d)\n", name, state);
    }
    sup_mutex_unlock(&ch->lock);
    if (state != STATE_OPENING && state != STATE_READING)
        rt_data_send_ack(0, 0, "");
}

// "A <name>" or "C <name>": the host closes a channel.
void host_close(const char *text)
{
    char name[kWordMax + 1];
    RtDataChannel *ch = named_channel(text, name, nullptr);
    if (ch == nullptr)
        return;
    sup_mutex_lock(&ch->lock);
    const bool waiting = ch->state == STATE_OPENING || ch->state == STATE_READING;
    if (waiting)
        set_state(*ch, STATE_HOST_CLOSED);
    sup_mutex_unlock(&ch->lock);
    if (!waiting)
        rt_data_send_ack(1, 0, "");
}

// "R": every named channel is reset.
void host_reset()
{
    for (int h = 1; h < RT_DATA_CHANNELS; ++h) {
        RtDataChannel &ch = channel(h);
        sup_mutex_lock(&ch.lock);
        // A channel already closed by the host keeps that state: its reader or listener may not
        // have woken to it yet, and a second reset must not turn its answer into a failure.
        if (ch.name != nullptr && ch.state != STATE_HOST_CLOSED) {
            if (ch.state == STATE_OPENING || ch.state == STATE_READING) {
                set_state(ch, STATE_HOST_CLOSED);
            } else {
                if (ch.state != STATE_OPEN)
                    OZL_LOG(POS, SUP_LOG_ERR, "Reset: channel %s in state %d\n", ch.name, ch.state);
                set_state(ch, STATE_CLOSED);
            }
        }
        sup_mutex_unlock(&ch.lock);
    }
}

void interpret(const char *text)
{
    switch (text[0]) {
    case '+':
        answer(text, STATE_OPEN);
        break;
    case '-':
        answer(text, STATE_REFUSED);
        break;
    case 'O':
        host_open(text);
        break;
    case 'A':
    case 'C':
        host_close(text);
        break;
    case 'R':
        host_reset();
        break;
    default:
        garbage(text);
        break;
    }
}

} // namespace

void control_handler(void *)
{
    RtDataChannel &control = channel(0);
    char text[kControlBuffer + 1];
    for (;;) {
        sup_mutex_lock(&control.lock);
        while (control.len == 0)
            sup_cond_wait(&control.changed);
        if (control.ptr == nullptr)
            ozl_assert("h->ptr != ((void *)0)", __FILE__, __LINE__, __func__);
        std::memcpy(text, control.ptr, control.len);
        text[control.len] = '\0';
        control.len = 0;
        sup_cond_broadcast(&control.changed);
        sup_mutex_unlock(&control.lock);
        interpret(text);
    }
}

} // namespace tqmx::data
