/* The control channel: a kwip server on "@/com/vantor/bleCtrlChnl" through which the flight
 * program steers the relay's BLE side and learns whether a phone is connected. */
#pragma once

#include <stdint.h>

#define CTRL_CHNL_ADDRESS "@/com/vantor/bleCtrlChnl"
#define CTRL_CHNL_NOTIFY_ERROR (-997)

/* From the flight program. */
enum {
    BLE_PIPE_CLIENT_ID_ASK_STATE = 0,
    BLE_PIPE_CLIENT_ID_FRIENDLY_NAME = 1,
    BLE_PIPE_CLIENT_ID_NOT_DISCOVERABLE = 2,
    BLE_PIPE_CLIENT_ID_DISCONNECTION_REQ = 3,
    BLE_PIPE_CLIENT_ID_CONNECTION_COMPLETE = 4,
    BLE_PIPE_CLIENT_ID_DISCOVERABLE = 5,
};

/* To the flight program. */
enum {
    BLE_PIPE_SERVER_ID_CONNECTED = 0,
    BLE_PIPE_SERVER_ID_DISCONNECTED = 1,
};

struct kwip_ctx;
struct kwip_conn;
struct kwip_msg;

extern "C" {
/* 0, or -1 when the server, its lock or its thread could not be made. */
int control_chnl_Init(void);
void control_chnl_Stop(void);
int control_chnl_sendMsg(uint32_t id);
void control_chnl_sendState(void);
/* 0, or CTRL_CHNL_NOTIFY_ERROR without a server or when the send failed. */
int CtrlChnl_Notify_Connection(void);
int CtrlChnl_Notify_Disconnection(void);
void server_event_cb(struct kwip_ctx *ctx, int event, struct kwip_conn *conn, struct kwip_msg *msg, void *userdata);
}
