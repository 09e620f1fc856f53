/* The GATT server's state (one per process) and the helpers its parts share: the connection
 * records, the locks, the registration state, the prepared-write queue, the permission check,
 * the application callbacks and the notification pass. */
#pragma once

#include <stdint.h>

#include "blp_gatt_server.h"
#include "blm_buf.h"
#include "bt_att.h"
#include "ozl/sup_mutex.h"

#define BLP_GATT_NO_TIMER (-1)

/* waitingConfirmation. */
#define BLP_GATT_NOT_WAITING 0u
#define BLP_GATT_WAITING_BLOCKING 1u
#define BLP_GATT_WAITING_SERVING 2u

typedef struct BlpGATTServerConnection {
    uint16_t userHandle; /* 0xFFFF free */
    uint16_t connIndex;
    uint32_t bearerType;
    uint64_t generation; /* 0 free */
    uint16_t mtu;
    uint8_t response[BT_ATT_MTU_MAX];
    uint8_t request[BT_ATT_MTU_MAX];
    uint32_t waitingConfirmation;
    uint16_t indicatedHandle;
    int32_t indicationTimer;
} BlpGATTServerConnection;

typedef struct BLP_GATT_PREPARED_WRITE {
    struct BLP_GATT_PREPARED_WRITE *prev;
    struct BLP_GATT_PREPARED_WRITE *next;
    uint16_t userHandle;
    uint16_t handle;
    uint16_t size;
    uint16_t offset;
    uint16_t length;
    uint8_t *data;
} BLP_GATT_PREPARED_WRITE;

typedef struct BLP_GATT_PREPARED_QUEUE {
    BLP_GATT_PREPARED_WRITE *head;
    BLP_GATT_PREPARED_WRITE *tail;
    uint32_t count;
    uint32_t maximum;
} BLP_GATT_PREPARED_QUEUE;

/* lastRegistered. */
enum BlpGattRegistered {
    BLP_GATT_REG_SERVICE = 0,
    BLP_GATT_REG_CHARACTERISTIC = 2,
    BLP_GATT_REG_EXTENDED = 3,
    BLP_GATT_REG_USER_DESCRIPTION = 4,
    BLP_GATT_REG_CLIENT_CONFIGURATION = 5,
    BLP_GATT_REG_SERVER_CONFIGURATION = 6,
    BLP_GATT_REG_PRESENTATION = 7,
    BLP_GATT_REG_AGGREGATE = 8,
    BLP_GATT_REG_OTHER = 9,
};

typedef struct BlpGATTServerState {
    uint8_t initialised;
    sup_mutex serverLock;
    sup_mutex requestLock;
    BLP_GATT_DATABASE database;
    uint16_t currentHandle;
    uint8_t specialServiceCounting;
    uint32_t bearerAuthorization;
    uint32_t lastRegistered;
    /* extended properties, user description, client and server configuration, presentation */
    uint8_t descriptorCount[5];
    uint16_t busyHandle;
    uint32_t callbackState;
    BlpGATTServerConnection connections[BLP_GATT_SERVER_CONNECTIONS];
    uint64_t generationCounter;
    BLP_GATT_PREPARED_QUEUE preparedWrites;
} BlpGATTServerState;

extern "C" {
extern BlpGATTServerState BlpGATTServer;
}

#define BLP_GATT_CALLBACK_RUNNING 2u
#define BLP_GATT_MAX_PREPARED_WRITES 15u

/* An MTU within 23..517: responses are packed in the record's 517-byte area, and a BR/EDR
 * channel's MTU may be larger. */
uint16_t blp_gatt_clamp_mtu(uint16_t mtu);
/* The record of a user, null when it has none. */
BlpGATTServerConnection *blp_gatt_connection_of(uint16_t userHandle);
/* Whether an attribute may be used over the connection's bearer. */
bool blp_gatt_bearer_allows(const BlpGATTServerConnection &c, const BLP_GATT_ATTRIBUTE &a);
/* Whether an application callback runs on the handle (the API answers 22). */
bool blp_gatt_busy(uint16_t handle);

/* Results of a check or a callback: passed, refused (error set), or the connection changed
 * while a callback ran (nothing is answered). */
enum BlpGattCheck { BLP_GATT_PASSED = 0, BLP_GATT_REFUSED = 32, BLP_GATT_GONE = 6 };
/* The security level's step of the permission check alone (level 1 to 6, the pair's flags):
 * 0 passed, else the ATT error. */
uint8_t blp_gatt_level_error(uint16_t user, uint32_t level, uint8_t flags, bool isSigned);
/* The permission check of one pair; error preset by the caller. */
BlpGattCheck blp_gatt_check_permission(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a,
                                       const BLP_GATT_PERMISSION &pair, uint8_t *error,
                                       bool isSigned);
/* The read check: the read pair must allow reading, then the permission check. */
BlpGattCheck blp_gatt_check_read(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a, uint8_t *error);

/* Application callbacks, with the server lock released around them; gone is set when the
 * connection changed meanwhile. */
uint32_t blp_gatt_call_read(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a, bool *gone);
uint32_t blp_gatt_call_write(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a, const uint8_t *data,
                             uint16_t length, bool *gone);
uint32_t blp_gatt_call_authorize(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a, bool *gone);

/* The characteristic declaration just before a value, null when there is none. */
BLP_GATT_ATTRIBUTE *blp_gatt_declaration_of(BLP_GATT_ATTRIBUTE *value);
/* The value attribute of the characteristic a descriptor belongs to, null when none. */
BLP_GATT_ATTRIBUTE *blp_gatt_value_of_descriptor(BLP_GATT_ATTRIBUTE *descriptor);

/* The notification pass over every connection: with onlyGiven, to the given user only;
 * without, to every subscribed user but the given one (0xFFFF: to every one). */
BLP_GATT_STATUS blp_gatt_notify_pass(uint16_t userHandle, bool onlyGiven,
                                     BLP_GATT_ATTRIBUTE &value);
/* A confirmation timer armed for the record (waiting state and handle set by the caller). */
void blp_gatt_arm_confirmation_timer(BlpGATTServerConnection &c);
/* The record's confirmation timer cancelled. */
void blp_gatt_cancel_confirmation_timer(BlpGATTServerConnection &c);

/* The write engine's commit of an accepted value (client configuration or plain value), and
 * the notifications that follow it. */
BLP_GATT_STATUS blp_gatt_commit_write(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a,
                                      const uint8_t *data, uint16_t length, uint16_t configuration,
                                      uint32_t result);
/* The client configuration checks of a write: 0, or the ATT error (0xFF, 0xFD). */
uint8_t blp_gatt_check_configuration(BLP_GATT_ATTRIBUTE &ccc, uint16_t configuration);

/* Requests and bearer events: the record of a connection index (null when the server is gone,
 * and, logged with the handler's name, above 5);
 * the refusal while an indication waits (logged; answered for a request); an Error Response;
 * the value or list copied into the record's request area and dumped (false when it does not
 * fit). */
BlpGATTServerConnection *blp_gatt_request_record(uint16_t connIdx, const char *name);
bool blp_gatt_refused_while_waiting(const BlpGATTServerConnection &c, uint8_t opcode, bool answer);
void blp_gatt_error(const BlpGATTServerConnection &c, uint8_t opcode, uint16_t handle,
                    uint8_t code);
bool blp_gatt_copy_request(BlpGATTServerConnection &c, BLM_BUF *buf, uint16_t length);
/* Before a client configuration descriptor is read or compared: each reader sees its own
 * configuration. */
void blp_gatt_show_configuration(const BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a);

/* Prepared writes of a user dropped. */
void blp_gatt_drop_prepared(uint16_t userHandle);

/* The two locks of a request, taken in order and released in reverse. */
class BlpGattRequestLocks
{
  public:
    BlpGattRequestLocks()
    {
        sup_mutex_lock(&BlpGATTServer.requestLock);
        sup_mutex_lock(&BlpGATTServer.serverLock);
    }
    ~BlpGattRequestLocks()
    {
        sup_mutex_unlock(&BlpGATTServer.serverLock);
        sup_mutex_unlock(&BlpGATTServer.requestLock);
    }
    BlpGattRequestLocks(const BlpGattRequestLocks &) = delete;
    BlpGattRequestLocks &operator=(const BlpGattRequestLocks &) = delete;
};
