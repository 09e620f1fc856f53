/* The control channel: a kwip server on "@/com/vantor/bleCtrlChnl" through which the flight
 * program steers the relay's BLE side and learns whether a phone is connected. */
#pragma once

#include <stdint.h>

#include "flyer/ble_control_channel.h"

#define CTRL_CHNL_NOTIFY_ERROR (-997)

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
void server_event_cb(struct kwip_ctx *ctx, int event, struct kwip_conn *conn, struct kwip_msg *msg,
                     void *userdata);
}
