/* The SDK's network layer over a link (qxnetworkal): numbered sending and receiving buffers
 * carried as frames of a 7-byte header (type, buffer id, sequence number, u32 LE size =
 * 7 + payload) and a payload of at most QXNETWORK_MAX_PAYLOAD bytes. Type 4 frames are
 * acknowledged (type 1) and sent stop-and-wait per buffer; buffer 0 carries pings, buffer 1
 * their answers. The caller runs the two thread bodies on threads of its own. */
#ifndef QXNETWORK_QXNETWORK_H
#define QXNETWORK_QXNETWORK_H

#include <stddef.h>
#include <stdint.h>

#include "qxnetworkal/qxnetworkal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXNETWORK_HEADER_SIZE 7
#define QXNETWORK_MAX_PAYLOAD 18
#define QXNETWORK_MAX_DATAGRAM 512
#define QXNETWORK_PING_BUFFER 0
#define QXNETWORK_PONG_BUFFER 1

typedef enum {
    QXNETWORK_FRAME_TYPE_ACK = 1,
    QXNETWORK_FRAME_TYPE_DATA = 2,
    QXNETWORK_FRAME_TYPE_DATA_LOW_LATENCY = 3,
    QXNETWORK_FRAME_TYPE_DATA_WITH_ACK = 4,
} eQXNETWORK_FRAME_TYPE;

typedef enum {
    QXNETWORK_OK = 0,
    QXNETWORK_ERROR = -1,
    QXNETWORK_ERROR_ALLOC = -2,
    QXNETWORK_ERROR_BAD_PARAMETER = -3,
    QXNETWORK_ERROR_ID_UNKNOWN = -4,
    QXNETWORK_ERROR_BUFFER_SIZE = -5, /* data over the buffer's size, or area too small */
    QXNETWORK_ERROR_BUFFER_EMPTY = -6,
    QXNETWORK_ERROR_BUFFER_FULL = -7,
    QXNETWORK_ERROR_STOPPED = -8,
} eQXNETWORK_ERROR;

const char *QXNETWORK_Error_ToString(eQXNETWORK_ERROR error);

/* One buffer: frame type 2, 3 or 4; sending_wait_ms between two sends of the buffer;
 * ack_timeout_ms and retries (-1: no limit) for type 4; cells queued; max_data_size bytes per
 * frame; overwriting: a frame arriving at a full buffer replaces the oldest. */
typedef struct QXNETWORK_IOBufferParam_t {
    int32_t id;
    int32_t data_type;
    int32_t sending_wait_ms;
    int32_t ack_timeout_ms;
    int32_t retries;
    int32_t cells;
    int32_t max_data_size;
    int32_t overwriting;
} QXNETWORK_IOBufferParam_t;

typedef enum {
    QXNETWORK_CALLBACK_STATUS_SENT = 0, /* a type 2 or 3 frame left */
    QXNETWORK_CALLBACK_STATUS_ACK_RECEIVED = 1,
    QXNETWORK_CALLBACK_STATUS_TIMEOUT = 2,       /* return RETRY to send it again */
    QXNETWORK_CALLBACK_STATUS_CANCEL = 3,        /* dropped: retries spent, stop or delete */
    QXNETWORK_CALLBACK_STATUS_SENT_WITH_ACK = 4, /* a type 4 frame left, ack awaited */
} eQXNETWORK_CALLBACK_STATUS;

enum { QXNETWORK_CALLBACK_RETURN_DROP = 0, QXNETWORK_CALLBACK_RETURN_RETRY = 1 };

typedef struct QXNETWORK_Manager_t QXNETWORK_Manager_t;

/* Called on the sending thread with the frame's bytes. */
typedef int (*QXNETWORK_Manager_Callback_t)(int32_t buffer_id, uint8_t *data, void *custom,
                                            eQXNETWORK_CALLBACK_STATUS status);
/* Called on the receiving thread, once, when the link has been silent too long. */
typedef void (*QXNETWORK_Manager_OnDisconnect_t)(QXNETWORK_Manager_t *manager,
                                                 QXNETWORKAL_Manager_t *link, void *custom);

#define QXNETWORK_DEFAULT_DISCONNECT_TIMEOUT_MS 5000

/* The tables are copied. disconnect_timeout_ms: silence, once a frame has arrived, after
 * which on_disconnect runs; -1 for the default. Buffer ids run from 2 to below the link's
 * buffer_id_count. error may be null. */
QXNETWORK_Manager_t *QXNETWORK_Manager_New(
    QXNETWORKAL_Manager_t *link, int32_t output_count, const QXNETWORK_IOBufferParam_t *outputs,
    int32_t input_count, const QXNETWORK_IOBufferParam_t *inputs, int32_t disconnect_timeout_ms,
    QXNETWORK_Manager_OnDisconnect_t on_disconnect, void *custom, eQXNETWORK_ERROR *error);
/* Cancels (status 3) what is still held, frees and clears the handle; null accepted. Call it
 * after both threads have returned. */
void QXNETWORK_Manager_Delete(QXNETWORK_Manager_t **manager);

/* The least time between two frames sent, pings included (acks and pongs go at once). */
eQXNETWORK_ERROR QXNETWORK_Manager_SetMinimumTimeBetweenSends(QXNETWORK_Manager_t *manager,
                                                              int32_t ms);

void QXNETWORK_Manager_SendingThreadRun(void *manager);
void QXNETWORK_Manager_ReceivingThreadRun(void *manager);
/* Both thread bodies return soon after; held frames are cancelled (status 3). */
void QXNETWORK_Manager_Stop(QXNETWORK_Manager_t *manager);

/* Queues a copy of data (copy is kept for the interface: the bytes are always copied).
 * Fails with QXNETWORK_ERROR_BUFFER_FULL on a full queue that does not overwrite. */
eQXNETWORK_ERROR QXNETWORK_Manager_SendData(QXNETWORK_Manager_t *manager, int32_t buffer_id,
                                            const uint8_t *data, int32_t length, void *custom,
                                            QXNETWORK_Manager_Callback_t callback, int copy);

/* Readable (an event counter, read 8 bytes) when a frame has reached a receiving buffer. */
eQXNETWORK_ERROR QXNETWORK_Manager_GetInputDataEventFd(QXNETWORK_Manager_t *manager, int *fd);
/* The oldest frame of a receiving buffer, at once; QXNETWORK_ERROR_BUFFER_EMPTY when none. */
eQXNETWORK_ERROR QXNETWORK_Manager_TryReadData(QXNETWORK_Manager_t *manager, int32_t buffer_id,
                                               uint8_t *data, int32_t size, int32_t *length);

/* The receiving thread's handling of one datagram from the peer (tests and fuzzing feed it
 * directly). */
void QXNETWORK_Manager_ReceiveDatagram(QXNETWORK_Manager_t *manager, const uint8_t *datagram,
                                       size_t length);

#ifdef __cplusplus
}
#endif

#endif
