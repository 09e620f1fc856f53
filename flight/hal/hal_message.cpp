/*
 * Keeps one process-wide callback with its context and forwards reported events to it; setting a
 * null callback turns the forwarding off.
 */
#include "hal_message.h"

namespace
{
void *message_context = nullptr;
HAL_message_callback_t message_callback = nullptr;
} // namespace

extern "C" {

void HAL_set_message_callback(void *context, HAL_message_callback_t callback)
{
    message_context = context;
    message_callback = callback;
}

void HAL_call_message_callback(int32_t id, void *data, uint32_t size)
{
    if (message_callback != nullptr)
        message_callback(message_context, id, data, size);
}

} // extern "C"
