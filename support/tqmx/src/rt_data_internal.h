/* What the parts of the data channels share inside the library. */
#ifndef TQMX_RT_DATA_INTERNAL_H
#define TQMX_RT_DATA_INTERNAL_H

#include "tqmx/rt_data.h"

#include "ozl/sup_cond.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

namespace tqmx::data
{

// A slot is free while it has no name. Its lock and condition live for the whole process,
// so that the receive thread can always take them.
struct RtDataChannel {
    int32_t state;
    int32_t origin;
    char *name;
    int32_t mode;
    int32_t handle;
    sup_mutex lock; // guards everything below and the state
    sup_cond changed;
    uint8_t *ptr; // where the next block or answer goes, null when nothing waits for one
    uint32_t size;
    uint32_t len; // received into ptr
    uint8_t *internal_buffer;
    uint32_t internal_size;
    uint8_t seq;
};

enum Origin { kListened = 1, kOpened = 2, kControl = 3 };

constexpr uint32_t kFragmentMax = 250;
// Names and arguments in the host's commands.
constexpr uint32_t kWordMax = 64;
constexpr uint32_t kControlBuffer = 256;

RtDataChannel &channel(int handle);
// The channel of that name, or null.
RtDataChannel *find_channel(const char *name);
// Sends one fragment of at most 250 bytes; the bytes it carried, 0 when it did not go out.
uint32_t send_fragment(RtDataChannel &ch, const uint8_t *data, uint32_t length);
// Sets the state and wakes the channel's waiters; with the channel's lock held.
void set_state(RtDataChannel &ch, int32_t state);

// Creates and starts one service thread (stack 8,192 bytes, priority from the priority map).
void start_service(sup_thread_handle *handle, sup_thread *record, sup_thread_entry entry,
                   const char *name);

// The thread bodies.
void control_handler(void *);
void host_to_target_handler(void *);
void bridge_handler(void *);

} // namespace tqmx::data

#endif
