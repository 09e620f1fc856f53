/* The BLE control channel: the relay serves it, the flight program is its client. Every
 * message carries the format "%s"; only the friendly name has a non-empty argument. */
#ifndef FLYER_BLE_CONTROL_CHANNEL_H
#define FLYER_BLE_CONTROL_CHANNEL_H

#define BLE_PIPE_SOCKET "@/com/vantor/bleCtrlChnl"

/* Flight program to relay. */
enum {
    BLE_PIPE_CLIENT_ID_ASK_STATE = 0,
    BLE_PIPE_CLIENT_ID_FRIENDLY_NAME = 1,
    BLE_PIPE_CLIENT_ID_NOT_DISCOVERABLE = 2,
    BLE_PIPE_CLIENT_ID_DISCONNECTION_REQ = 3,
    BLE_PIPE_CLIENT_ID_CONNECTION_COMPLETE = 4,
    BLE_PIPE_CLIENT_ID_DISCOVERABLE = 5,
};

/* Relay to flight program: whether a phone is connected. */
enum {
    BLE_PIPE_SERVER_ID_CONNECTED = 0,
    BLE_PIPE_SERVER_ID_DISCONNECTED = 1,
};

#endif
