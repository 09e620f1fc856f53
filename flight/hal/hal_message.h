/* The application's message callback, through which drivers report events (USB power came:
 * id 8, went: id 9). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_MSG_VBUS_PRESENT 8
#define HAL_MSG_VBUS_ABSENT 9

typedef void (*HAL_message_callback_t)(void *context, int32_t id, void *data, uint32_t size);

/* The last call wins. */
void HAL_set_message_callback(void *context, HAL_message_callback_t callback);
/* Does nothing while no callback is set. */
void HAL_call_message_callback(int32_t id, void *data, uint32_t size);

#ifdef __cplusplus
}
#endif
