/* The GATT client's connection records and the framework its procedures share: start,
 * sending, ending with the callback, and whether a response is expected. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "blp_gatt_client.h"
#include "ozl/sup_mutex.h"

#define BLP_GATT_CLIENT_NO_USER 0xFFFFu
#define BLP_GATT_CLIENT_NOTIFICATIONS 15u
/* Read Multiple: the handles in the value buffer. */
#define BLP_GATT_CLIENT_MAX_HANDLES (BLP_GATT_MAX_VALUE / 2u)

/* Record states. */
#define BLP_GATT_CLIENT_IDLE 0u
#define BLP_GATT_CLIENT_AUTO_MTU 1u
#define BLP_GATT_CLIENT_WAITING 2u
#define BLP_GATT_CLIENT_CALLBACK_RUNNING 3u
#define BLP_GATT_CLIENT_WAITING_SECURITY 4u
#define BLP_GATT_CLIENT_ABORT 5u

/* Request kinds. */
#define BLP_GATT_REQ_NONE 0u
#define BLP_GATT_REQ_EXCHANGE_MTU 1u
#define BLP_GATT_REQ_FIND_INFORMATION 2u
#define BLP_GATT_REQ_FIND_BY_TYPE_VALUE 3u
#define BLP_GATT_REQ_READ_BY_TYPE 4u
#define BLP_GATT_REQ_READ 5u
#define BLP_GATT_REQ_READ_BLOB 6u
#define BLP_GATT_REQ_READ_MULTIPLE 7u
#define BLP_GATT_REQ_READ_BY_GROUP_TYPE 8u
#define BLP_GATT_REQ_WRITE 9u
#define BLP_GATT_REQ_WRITE_COMMAND 10u
#define BLP_GATT_REQ_SIGNED_WRITE_COMMAND 11u
#define BLP_GATT_REQ_PREPARE_WRITE 12u
#define BLP_GATT_REQ_EXECUTE_WRITE 13u

typedef struct BLP_GATT_CLIENT_NOTIFICATION {
    uint16_t valueHandle;
    BLP_GATT_CLIENT_CALLBACK callback;
} BLP_GATT_CLIENT_NOTIFICATION;

typedef struct BLP_GATT_CLIENT_CONNECTION {
    sup_mutex lock;
    uint16_t userHandle;
    uint16_t connIdx;
    uint32_t bearerType;
    uint64_t generation;
    uint16_t mtu;
    uint8_t mtuNegotiated;
    uint8_t autoMtu;
    uint32_t state;
    uint32_t request;
    uint32_t procedure;
    uint32_t context;
    BLP_ATT_UUID uuid;
    uint16_t startHandle;
    uint16_t endHandle;
    BLP_GATT_CLIENT_CHARACTERISTIC heldBack;
    uint8_t includeIndex;
    uint16_t readHandle;
    uint16_t readOffset;
    uint16_t writeHandle;
    uint16_t writeOffset;
    uint8_t value[BLP_GATT_MAX_VALUE];
    uint16_t valueLength;
    uint16_t chunkLength;
    uint16_t position;
    uint32_t executeFlag;
    uint16_t charValueHandle;
    uint16_t configHandle;
    uint8_t configValue[2];
    BLP_GATT_CLIENT_CALLBACK notificationCallback;
    BLP_GATT_CLIENT_NOTIFICATION notifications[BLP_GATT_CLIENT_NOTIFICATIONS];
    sup_mutex eventLock;
    BLP_GATT_CLIENT_RESULT result;
    BLP_GATT_CLIENT_CALLBACK callback;
    /* Notifications and indications: their own result, so that a procedure's stays whole. */
    BLP_GATT_CLIENT_RESULT delivery;
} BLP_GATT_CLIENT_CONNECTION;

extern "C" {
extern BLP_GATT_CLIENT_CONNECTION BlpGATTClientConnection[6];
}

/* The record of a user, null (with the warning naming fn) when none. */
BLP_GATT_CLIENT_CONNECTION *blpGattClientFind(uint16_t userHandle, const char *fn);
/* Under the record lock: 67 when busy (warning naming fn), else 0. */
BLP_GATT_STATUS blpGattClientBusy(BLP_GATT_CLIENT_CONNECTION &c, const char *fn);
/* Stores the procedure; the caller holds the record lock. */
void blpGattClientSetProcedure(BLP_GATT_CLIENT_CONNECTION &c, uint32_t procedure, uint32_t request,
                               BLP_GATT_CLIENT_CALLBACK callback, uint32_t context);
/* The automatic MTU exchange, then the first request: the starting function's result. */
BLP_GATT_STATUS blpGattClientLaunch(BLP_GATT_CLIENT_CONNECTION &c);
/* The request of the record's kind sent (state 2), checked in continuing mode. */
void blpGattClientSendPending(BLP_GATT_CLIENT_CONNECTION &c);
/* An ATT send result checked in continuing mode: a failure ends the procedure. */
void blpGattClientCheckContinue(BLP_GATT_CLIENT_CONNECTION &c, BT_ATT_STATUS sent);
/* The procedure ended with the callback (record lock held, released around it): the
 * callback's result, 0 when the record was reconnected meanwhile, 1 when nobody was called. */
uint32_t blpGattClientEnd(BLP_GATT_CLIENT_CONNECTION &c, BLP_GATT_STATUS status);
/* Whether the batch just reported may go on: the callback returned 1 and left the record
 * idle; the record is then waiting again. */
bool blpGattClientMayContinue(BLP_GATT_CLIENT_CONNECTION &c, uint32_t answer);

/* An inbound event of a record: both locks taken; null for a bad index (warning naming fn). */
BLP_GATT_CLIENT_CONNECTION *blpGattClientEnter(uint32_t connIdx, const char *fn);
void blpGattClientLeave(BLP_GATT_CLIENT_CONNECTION &c);
/* The expectation rule of a response: true when the record waits for it with one of the
 * procedures (zero-terminated list); an abort returns the record to idle; else the warning
 * naming the PDU and, with flag, the result status 82. */
bool blpGattClientExpects(BLP_GATT_CLIENT_CONNECTION &c, uint32_t request,
                          const uint32_t *procedures, const char *pdu, bool flag);

/* A received list copied out of its chain: the bytes kept (at most BT_ATT_MTU_MAX). */
uint16_t blpGattClientCopy(BLM_BUF *buf, uint16_t length, uint8_t *out);

/* The search goes on from next with request, or ends with 83 when next would not pass the
 * current start (a server that does not progress). */
void blpGattClientSearchFrom(BLP_GATT_CLIENT_CONNECTION &c, uint32_t request, uint32_t next);
/* 83 for a server that does not progress. */
void blpGattClientStalled(BLP_GATT_CLIENT_CONNECTION &c);
/* A null service or one with start above end (warning naming fn). */
bool blpGattClientBadService(const BLP_GATT_CLIENT_SERVICE *service, const char *fn);

/* A response handler: under both locks, handle(record) when the record expects the response. */
template <typename Handle>
void blpGattClientOnResponse(uint32_t connIdx, const char *fn, uint32_t request,
                             const uint32_t *procedures, const char *pdu, Handle handle)
{
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientEnter(connIdx, fn);
    if (c == nullptr)
        return;
    if (blpGattClientExpects(*c, request, procedures, pdu, true))
        handle(*c);
    blpGattClientLeave(*c);
}

/* Read Response of an included service's 128-bit UUID. */
void blpGattClientIncludeRead(BLP_GATT_CLIENT_CONNECTION &c, uint16_t length, const uint8_t *value);
/* Read By Type Response of a read by UUID. */
void blpGattClientReadByUuid(BLP_GATT_CLIENT_CONNECTION &c, uint8_t element, uint16_t length,
                             const uint8_t *list);
/* Find Information Response of the configuration descriptor search. */
void blpGattClientConfigurationSearch(BLP_GATT_CLIENT_CONNECTION &c, uint8_t format,
                                      uint16_t length, const uint8_t *list);
/* Write Response of the configuration descriptor. */
void blpGattClientConfigurationWritten(BLP_GATT_CLIENT_CONNECTION &c);
/* Held-back characteristic completion at the end of a search ("Attribute Not Found"). */
void blpGattClientCharacteristicsEnd(BLP_GATT_CLIENT_CONNECTION &c);
