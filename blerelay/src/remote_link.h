/* The remote-controller link: the relay as LE central to the handheld remote. It scans for
 * the remote service, connects to the one remote seen alone in a scan window (or to the paired
 * one on sight), remembers its address in "persist.rc.btaddr", subscribes to its transmit
 * frames and passes each to the flight program on "@/com/vantor/padlorx"; the flight
 * program's receive frames (LED and vibration bytes) go back to the remote. */
#pragma once

#include "app_ble_master.h"

#include "BLE_GAP.h"
#include "flyer/padlo_channel.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

#include <stdint.h>

#define PADLO_PAIRED_PROPERTY "persist.rc.btaddr"
#define PADLO_SCAN_RESULTS 5
#define PADLO_NO_USER 0xFFFFu

/* Timer kinds of timerCb. */
enum {
    PADLO_TIMER_START_SCAN = 0,     /* 200 ms */
    PADLO_TIMER_SCAN_WINDOW = 1,    /* 10,000 ms */
    PADLO_TIMER_CONNECT = 2,        /* 2,000 ms: a scanned remote */
    PADLO_TIMER_RECONNECT = 3,      /* 5,000 ms: the paired remote */
    PADLO_TIMER_RETRY_RECONNECT = 4 /* 100 ms */
};

struct PadloScanResult {
    BLE_GAP_ADDRESS address;
    char name[64];
    int8_t rssi;
};

struct PadloLink {
    sup_mutex lock;
    uint16_t user;
    int32_t timer;
    uint8_t scanCount;
    BLE_GAP_ADDRESS paired;
    uint8_t connectedOnce;
    uint8_t isPaired;
    uint16_t productId;
    BLP_ATT_UUID service;
    PadloScanResult results[PADLO_SCAN_RESULTS];
};

extern PadloLink padloLink;

struct kwip_ctx;
struct kwip_conn;
struct kwip_msg;

extern "C" {
extern sup_thread_handle Padlo_TX_Thread_Handle;
extern sup_thread Padlo_TX_Thread_Id;

uint32_t advReportCb(BLE_GAP_FOUND_DEVICE *device);
void timerCb(uint32_t msgId, uint32_t kind);
void registerForNotificationsCb(uint16_t userHandle, uint32_t status, uint32_t userData);
void Padlo_TX_cb(uint16_t userHandle, uint32_t status, const uint8_t *frame, uint16_t length,
                 uint32_t userData);
void APP_BLE_Master_StartScan(void);
}

/* The flight program's side: the kwip server and its thread "PadloTX". 0, or -1 (logged). */
int PadloChannelStart(void);
/* A message to the flight program, under the remote-link lock: the kwip result. */
int PadloChannelSend(uint32_t id);
int PadloChannelSendFrame(const uint8_t frame[DRONE_PADLO_TX_FRAME_SIZE]);
