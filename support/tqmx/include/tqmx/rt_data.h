/* Data channels: named byte streams to and from the host tool over the trace link. Handle 0
 * is the control channel, on which both sides exchange short text commands; handles 1 to 31
 * are named channels. Acknowledged channels protect each data frame with a CRC-32 and move
 * one fragment at a time, waiting for the host's answer. The bridge relays messages between
 * a socket on the host side and a client callback on the device. */
#ifndef TQMX_RT_DATA_H
#define TQMX_RT_DATA_H

#include <stdint.h>

#include "tqmx/tqmx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RT_DATA_CHANNELS 32
/* Channel mode: a CRC on data frames and one answer per fragment. */
#define RT_DATA_MODE_ACK 1

/* Channel states. */
enum {
    STATE_CLOSED = 'C',
    STATE_HOST_CLOSED = 'c',
    STATE_OPENING = 'o',
    STATE_OPEN = 'O',
    STATE_READING = 'r',
    STATE_RECEIVED = 'R',
    STATE_ACK = '+',
    STATE_REFUSED = '-',
};

/* Receives each bridge message: its type byte and the bytes after it. */
typedef void (*rt_bridge_client)(uint8_t type, const uint8_t *data, uint32_t length);

/* Once per process: the control channel, dispatch id 9 and the three service threads. */
TQMX_API void rt_data_init(void);
/* The handle, or -1 when the name exists or the open command could not be sent. */
TQMX_API int rt_data_open(const char *name, const char *argument, int32_t mode);
/* Waits for the host to open the channel; the handle, or -1 when the host closed it. */
TQMX_API int rt_data_listen(const char *name, char *argument, uint32_t size);
/* The bytes accepted: 0 when another write runs or a fragment cannot be sent. */
TQMX_API int rt_data_write(int handle, const void *data, uint32_t length);
/* The next block's length; 0 when the host closed the channel, -1 when it was reset. */
TQMX_API int rt_data_read(int handle, void *buffer, uint32_t size);
TQMX_API int rt_data_timed_read(int handle, void *buffer, uint32_t size);
/* "+ <handle>" or "- <handle>", then a blank and the text when one is given. */
TQMX_API void rt_data_send_ack(int positive, int handle, const char *text);
TQMX_API int rt_data_close(int handle);
/* The dispatch id 9 handler. */
TQMX_API void rt_data_recv(uint8_t *frame);

TQMX_API void rt_bridge_init(rt_bridge_client client);
TQMX_API void rt_bridge_send(uint8_t type, const void *data, uint32_t length);
TQMX_API void start_bridge_handler(void);

/* CRC-32 of IEEE 802.3 (0 for no bytes). */
TQMX_API uint32_t compute_eec(const void *data, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
