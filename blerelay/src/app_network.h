/* The loopback link to the flight program: the UDP socket bound to 127.0.0.1:4000, the sending
 * of phone frames to port 6000, the transfer channel that has the flight program's frames
 * (datagrams from 127.0.0.1:6000 only) notified, and the network state shared with the control
 * channel. */
#pragma once

#include "loopback_frame.h"

#include <stdint.h>

#define APP_UDP_LOCAL_PORT 4000
#define APP_UDP_PEER_PORT 6000
#define APP_NETWORK_INIT_ERROR (-1000)

enum {
    APP_NETWORK_STOPPED = 0,
    APP_NETWORK_RUNNING = 1,
    APP_NETWORK_STOPPING = 2,
};

extern "C" {
/* -1 until created and bound; kept open for the life of the process. */
extern int socket_udp;

/* 0 sent (or nothing to send: no LE link), -1 failed. */
int APP_UDP_send_data(int socket, const NETWORK_frame_t *frame);
/* 0, or APP_NETWORK_INIT_ERROR after stopping both channels. */
int APP_Network_Init(void);
void APP_Network_Stop(void);
int32_t APP_Network_GetState(void);
/* Readable from the start of a stop until the channels have ended: their threads poll it. */
int APP_Network_StopFd(void);
}
