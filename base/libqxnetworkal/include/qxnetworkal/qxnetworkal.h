/* The SDK's link layer: one UDP socket that sends datagrams to the peer's address and port and
 * receives, on its own port, only what comes from that same address and port. */
#ifndef QXNETWORKAL_QXNETWORKAL_H
#define QXNETWORKAL_QXNETWORKAL_H

#include <stddef.h>
#include <stdint.h>

#include "ozl/ozl_peer_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    QXNETWORKAL_OK = 0,
    QXNETWORKAL_ERROR = -1,
    QXNETWORKAL_ERROR_ALLOC = -2,
    QXNETWORKAL_ERROR_BAD_PARAMETER = -3,
    QXNETWORKAL_ERROR_SOCKET = -4,   /* socket, bind or address */
    QXNETWORKAL_ERROR_NOT_OPEN = -5, /* no link initialised */
    QXNETWORKAL_ERROR_SEND = -6,
    QXNETWORKAL_ERROR_INTERRUPTED = -7, /* the receive was woken by Interrupt */
} eQXNETWORKAL_ERROR;

const char *QXNETWORKAL_Error_ToString(eQXNETWORKAL_ERROR error);

typedef struct QXNETWORKAL_Manager_t {
    /* How many buffer ids the link carries; the network layer's ids must stay below it. */
    int32_t buffer_id_count;
    int socket_fd;
    int wake_fd;
    uint32_t peer_ip;      /* network order */
    uint16_t sending_port; /* host order */
    int32_t receive_timeout_sec;
    ozl_peer_filter peer; /* the receiving side's */
} QXNETWORKAL_Manager_t;

/* error may be null; the manager comes without a link. */
QXNETWORKAL_Manager_t *QXNETWORKAL_Manager_New(eQXNETWORKAL_ERROR *error);
/* Frees (closing any link) and clears the handle; null accepted. */
void QXNETWORKAL_Manager_Delete(QXNETWORKAL_Manager_t **manager);

/* Opens the link to peer_ip:sending_port, receiving on receiving_port from peer_ip:sending_port
 * only; a loopback peer binds 127.0.0.1, any other address every interface. receive_timeout_sec
 * bounds one receive. */
eQXNETWORKAL_ERROR QXNETWORKAL_Manager_InitWifiNetwork(QXNETWORKAL_Manager_t *manager,
                                                       const char *peer_ip, int sending_port,
                                                       int receiving_port, int receive_timeout_sec);
eQXNETWORKAL_ERROR QXNETWORKAL_Manager_CloseWifiNetwork(QXNETWORKAL_Manager_t *manager);

/* One datagram to the peer: its length, or a negative error. */
int32_t QXNETWORKAL_Manager_Send(QXNETWORKAL_Manager_t *manager, const uint8_t *data,
                                 size_t length);
/* The next datagram from the peer, waiting at most timeout_ms (negative: the link's receive
 * time-out): its length (cut to size, longer ones report more than size), 0 when none came, or
 * a negative error. Datagrams from any other address or port are dropped, each such source
 * logged once. */
int32_t QXNETWORKAL_Manager_Receive(QXNETWORKAL_Manager_t *manager, uint8_t *data, size_t size,
                                    int32_t timeout_ms);
/* Wakes the receive in progress and every later one with QXNETWORKAL_ERROR_INTERRUPTED. */
void QXNETWORKAL_Manager_Interrupt(QXNETWORKAL_Manager_t *manager);

#ifdef __cplusplus
}
#endif

#endif
