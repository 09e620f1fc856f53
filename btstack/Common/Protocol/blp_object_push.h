/* The object push server: accepts KFW update files into the update folder and the
 * synchronisation command object (whose data is dropped), refuses every other pushed object,
 * serves the built-in business card to a pull, for at most two peers at a time. Transfers are
 * reported to the applications through the stack's public notifications. */
#pragma once

#include <stdint.h>

#include "bto_packet.h"
#include "ozl/sup_flag.h"
#include "ozl/sup_mutex.h"

#define BLP_OPP_MAX_CONN 2u
#define BLP_OPP_NO_SLOT 0xFFFFu
#define BLP_OPP_NO_FILE (-1)
#define BLP_OPP_NAME_SIZE 255u
#define BLP_OPP_TIMER_MS 20000u

/* Registration with the OBEX engine. */
#define BLP_OPP_SERVICE 16u
#define BLP_OPP_PROTOCOL_MASK 0x4060001u
#define BLP_OPP_PSM 0x1011u
#define BLP_OPP_SCN 3u
#define BLP_OPP_SECURITY_LEVEL 3u
#define BLP_OPP_USER_TASK 16u

/* Object classes. */
#define BLP_OPP_VCARD 0u
#define BLP_OPP_UPDATE 2u
#define BLP_OPP_SYNCCMD 3u
#define BLP_OPP_SMS 4u
#define BLP_OPP_INVALID 5u

/* States of a connection record. */
#define BLP_OPP_ST_ALLOCATED 0u
#define BLP_OPP_ST_CONNECTED 1u
#define BLP_OPP_ST_GET 3u
#define BLP_OPP_ST_PUT_SYNC 4u
#define BLP_OPP_ST_PUT_UPDATE 6u
#define BLP_OPP_ST_ABORT 8u

extern "C" {
typedef void (*BLP_OPP_AppCallback)(uint32_t event, uint32_t parameter);

typedef struct BLP_OPP_CONN {
    sup_mutex lock;
    sup_flag event;
    uint16_t obexHandle; /* BLP_OPP_NO_SLOT when the record is free */
    uint32_t state;
    uint8_t accepting;
    uint16_t putCounter;
    uint16_t spare;
    uint32_t announced; /* Length header, 0 when none */
    uint32_t received;
    uint8_t result; /* 1 while the transfer is good */
    uint16_t user;
    uint16_t syncUser;
    int32_t file; /* file slot, BLP_OPP_NO_FILE */
    uint16_t getOffset;
} BLP_OPP_CONN;

typedef struct BLP_OPP_MODULE {
    uint8_t running;
    BLP_OPP_CONN conns[BLP_OPP_MAX_CONN];
    uint16_t ulHandle;
    uint16_t spare;
    uint8_t enabled;
    BLP_OPP_AppCallback callbacks[2];
} BLP_OPP_MODULE;

extern BLP_OPP_MODULE BLPOPPData;

/* Module control. */
void BLP_OPP_Init(void);
void BLP_OPP_Start(void);
void BLP_OPP_Stop(void);
void BLP_OPP_Destroy(void);
void BLP_OPP_EnableObjectPush(uint32_t enable);
uint32_t BLP_OPP_IsObjectPushEnabled(void);
void BLP_OPP_AllowUnpairedDevices(uint32_t allow);
/* 0, or 1 when not running. */
uint32_t BLP_OPP_RegisterCallbacks(BLP_OPP_AppCallback first, BLP_OPP_AppCallback second);
void BLP_OPP_AcceptConn(uint16_t slot);
/* Aborts every connection of the server: they are terminated 20 s later. */
void BLP_OPP_Abort(void);
const uint8_t *BLP_OPP_GetRemoteAddr(uint16_t slot);
/* The module's message entry: SUP_MSG_END aborts. */
void BLP_ObjectPush_Main(uint32_t message);

/* Connection records: the slot, BLP_OPP_NO_SLOT for none. */
uint16_t BLP_OPP_AllocConn(uint16_t obexHandle);
void BLP_OPP_FreeConn(uint16_t slot);
uint16_t BLP_OPP_FindConn_ByObexConnId(uint16_t obexHandle);
uint16_t BLP_OPP_FindConn_ByUserHandle(uint16_t user);
uint16_t BLP_OPP_FindConn_BySyncUserHandle(uint16_t user);
void BLP_OPP_SetOPPResult(uint16_t slot, uint8_t value);

/* Files: open gives 0, or 1 when it fails. */
uint32_t BLP_OPP_OpenFile(uint16_t slot, uint32_t category, const char *name, const char *folder);
/* Keeps the file when the transfer is good, else deletes it. */
void BLP_OPP_CloseFile(uint16_t slot);
uint32_t BLP_OPP_GetObjectSize(BTO_PACKET *packet);
/* The object class; the UTF-8 name in name. */
uint32_t BLP_OPP_CheckValidFileEx(BTO_PACKET *packet, char *name, uint32_t size);

/* The upper-layer callback registered with the OBEX engine (context: the slot). */
void BLP_OPP_ObexServerCb(uint16_t obexHandle, uint32_t event, BTO_PACKET *packet,
                          uint16_t parameter, uint32_t slot);
/* Timers (parameter: the slot). */
void BLP_OPP_XtndTimer_CBack(uint32_t message, uint32_t slot);
void BLP_OPP_AbortTimeout_Cb(uint32_t message, uint32_t slot);
}
