/* The remote-controller relay channel: the BLE relay serves it and forwards the handheld
 * remote's connection changes and transmit frames; the flight program's remote-controller
 * driver is its one client and sends back the LED and vibration bytes. */
#ifndef FLYER_PADLO_CHANNEL_H
#define FLYER_PADLO_CHANNEL_H

#define DRONE_PADLO_SOCKET "@/com/vantor/padlorx"

/* Relay to flight program. */
enum {
    DRONE_PADLO_SERVER_ID_CONNECTED = 0,
    DRONE_PADLO_SERVER_ID_RECONNECTED = 1,
    DRONE_PADLO_SERVER_ID_DISCONNECTED = 2,
    DRONE_PADLO_SERVER_ID_DATA = 3,
};

/* Flight program to relay. */
enum { DRONE_PADLO_CLIENT_ID_RX_FRAME = 3 };

/* The remote's transmit frame, carried by DRONE_PADLO_SERVER_ID_DATA, byte 0 first. */
#define DRONE_PADLO_TX_FRAME_SIZE 7
#define DRONE_PADLO_TX_FRAME_FORMAT "%hhu%hhu%hhu%hhu%hhu%hhu%hhu"
/* The remote's receive frame, carried by DRONE_PADLO_CLIENT_ID_RX_FRAME: LED byte, vibration
 * byte. */
#define DRONE_PADLO_RX_FRAME_SIZE 2
#define DRONE_PADLO_RX_FRAME_FORMAT "%hhu%hhu"

#endif
