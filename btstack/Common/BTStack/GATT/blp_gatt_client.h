/* The GATT client: one procedure at a time per ATT connection (MTU exchange, discovery, reads,
 * writes, notification set-up), its outcome handed to a callback with a result record;
 * notifications and indications delivered to registered callbacks. Functions return at once
 * with 112 when the procedure started. */
#pragma once

#include <stdint.h>

#include "blp_gatt_api.h"

/* Statuses of the client (BLP_GATT_STATUS). */
#define BLP_GATT_ALREADY_EXISTS 65u
#define BLP_GATT_ONGOING_OK 80u
/* The MTU exchange ends with this status once the server's response has been stored. */
#define BLP_GATT_FINISHED_OK 81u
/* blpGattClientExpects can write this into the result record for a response that does not fit the
   running procedure; that alone does not call the callback. */
#define BLP_GATT_UNEXPECTED_RESPONSE 82u
/* Ends a search whose next start handle would not lie beyond the current one (see
   blpGattClientStalled). */
#define BLP_GATT_ABORTED_BEFORE_END 83u
#define BLP_GATT_ONGOING_WITH_ERRORS 84u
#define BLP_GATT_FINISHED_WITH_ERRORS 85u
/* Ends a postponed procedure whose request kind cannot be sent. */
#define BLP_GATT_INTERNAL_ERROR 86u
/* The translation of ATT result 0. It says that a request left, not that the server accepted it;
   the outcome comes later through the callback. */
#define BLP_GATT_REQUEST_SENT_OK 112u
/* Comes from ATT result 8, and also from the automatic MTU exchange when none is due, in which
   case the launch goes on with the caller's own request. */
#define BLP_GATT_NOT_NECESSARY 113u
#define BLP_GATT_NOT_SUPPORTED 116u
#define BLP_GATT_CANT_REACH_SECURITY 117u
#define BLP_GATT_RESPONSE_NOT_MATCHING 118u
/* 119, 120 and 121 are the translations of ATT results 5, 6 and 7. */
#define BLP_GATT_WRONG_PDU_SIZE 119u
#define BLP_GATT_INVALID_PACKET 120u
#define BLP_GATT_FORBIDDEN_BEARER 121u
/* The translation of ATT result 9. */
#define BLP_GATT_ATT_TIMEOUT 122u
#define BLP_GATT_INVALID_FORMAT 128u
#define BLP_GATT_INVALID_EXPONENT 129u

/* Procedure ids of a result. */
#define BLP_GATT_PROC_ERROR 1u
/* The proposed MTU travels in the record's valueLength, which for this procedure is no octet
   count. */
#define BLP_GATT_PROC_EXCHANGE_MTU 2u
#define BLP_GATT_PROC_ALL_PRIMARY_SERVICES 3u
#define BLP_GATT_PROC_PRIMARY_SERVICE_BY_UUID 4u
#define BLP_GATT_PROC_ALL_SECONDARY_SERVICES 5u
#define BLP_GATT_PROC_INCLUDED_SERVICES 6u
/* This procedure and the next send the same Read By Type request for characteristic declarations
   (0x2803); the wanted UUID of procedure 8 is not part of the request. */
#define BLP_GATT_PROC_ALL_CHARACTERISTICS 7u
#define BLP_GATT_PROC_CHARACTERISTICS_BY_UUID 8u
#define BLP_GATT_PROC_ALL_DESCRIPTORS 9u
#define BLP_GATT_PROC_READ_VALUE 10u
/* Here the UUID itself is the attribute type of the Read By Type request, unlike procedures 7 and
   8. */
#define BLP_GATT_PROC_READ_BY_UUID 11u
#define BLP_GATT_PROC_READ_MULTIPLE 12u
/* Write commands have no response in ATT, so this procedure and the signed write are over as soon
   as the send has been tried. */
#define BLP_GATT_PROC_WRITE_WITHOUT_RESPONSE 13u
#define BLP_GATT_PROC_SIGNED_WRITE 14u
#define BLP_GATT_PROC_WRITE_VALUE 15u
#define BLP_GATT_PROC_RELIABLE_WRITES 16u
#define BLP_GATT_PROC_NOTIFICATION 17u
#define BLP_GATT_PROC_INDICATION 18u
#define BLP_GATT_PROC_READ_DESCRIPTOR 19u
#define BLP_GATT_PROC_WRITE_DESCRIPTOR 20u
/* Sent as an ordinary write request, but of two octets from the record's configuration value to
   its configuration handle. */
#define BLP_GATT_PROC_ENABLE_NOTIFICATIONS 21u

/* Size in bytes of the procedure data. The lists below derive their capacity from it, less 2 bytes
   for the count and the padding after it: items of 24 bytes would give (2840 - 2) / 24 = 118
   entries. Changing it changes the size of every result record. */
#define BLP_GATT_CLIENT_RESULT_ROOM 2840u

/* A service as found by discovery. It is also the input of the searches inside a service, where
   its handles bound the range. */
typedef struct BLP_GATT_CLIENT_SERVICE {
    BLP_ATT_UUID uuid;
    uint16_t startHandle;
    /* Last handle of the service, itself included. */
    uint16_t endHandle;
} BLP_GATT_CLIENT_SERVICE;

/* A characteristic as found by discovery, and the input of the descriptor search and of the
   notification set-up. */
typedef struct BLP_GATT_CLIENT_CHARACTERISTIC {
    BLP_ATT_UUID uuid;
    /* The handle to use for reading, writing and notification registration; the declaration handle
       leads to the description of the characteristic, not to its value. */
    uint16_t valueHandle;
    uint16_t declarationHandle;
    /* Last handle that belongs to the characteristic. Its descriptors lie after the value handle
       and up to here, so the two being equal means there are none. */
    uint16_t endHandle;
    /* Bit field from the characteristic declaration; 0x12, for example, is read (0x02) plus notify
       (0x10). */
    uint8_t properties;
} BLP_GATT_CLIENT_CHARACTERISTIC;

/* A descriptor's type and the handle to pass to the descriptor read and write functions. */
typedef struct BLP_GATT_CLIENT_DESCRIPTOR {
    BLP_ATT_UUID uuid;
    uint16_t handle;
} BLP_GATT_CLIENT_DESCRIPTOR;

/* Procedure data by procedure id (see the ids above). */
typedef union BLP_GATT_CLIENT_DATA {
    /* Fixes the union at its full size, even where a list rounds down and leaves some bytes over. */
    uint8_t raw[BLP_GATT_CLIENT_RESULT_ROOM];
    struct {
        uint16_t handle;
        uint8_t error;
    } error; /* 1 */
    /* Filled by BLP_GATT_Client_ExchangeMTUResponse with the value ATT reports, which may differ
       from the one proposed. */
    struct {
        uint16_t mtu;
    } mtu; /* 2 */
    /* Read just the first count items. The record is reused from one procedure to the next and
       ending a procedure does not clear it, so later items may hold old bytes. */
    struct {
        uint8_t count;
        BLP_GATT_CLIENT_SERVICE
        items[(BLP_GATT_CLIENT_RESULT_ROOM - 2) / sizeof(BLP_GATT_CLIENT_SERVICE)];
    } services; /* 3..6 */
    struct {
        /* Number of valid items. */
        uint8_t count;
        BLP_GATT_CLIENT_CHARACTERISTIC
        items[(BLP_GATT_CLIENT_RESULT_ROOM - 2) / sizeof(BLP_GATT_CLIENT_CHARACTERISTIC)];
    } characteristics; /* 7, 8 */
    struct {
        uint8_t count;
        BLP_GATT_CLIENT_DESCRIPTOR
        items[(BLP_GATT_CLIENT_RESULT_ROOM - 2) / sizeof(BLP_GATT_CLIENT_DESCRIPTOR)];
    } descriptors; /* 9 */
    /* Just the first length octets of value are meaningful; the value is binary and has no
       terminator. */
    struct {
        uint16_t length;
        uint8_t value[BLP_GATT_MAX_VALUE];
    } read; /* 10, 12, 19 */
    /* Carries the handle with the value because the caller did not name one: it comes from a
       search by UUID or from the server's own message. */
    struct {
        uint16_t handle;
        uint16_t length;
        uint8_t value[BLP_GATT_MAX_VALUE];
    } handleValue; /* 11, 17, 18 */
    struct {
        uint16_t written;
    } write; /* 15, 20 */
    struct {
        uint16_t queued;
        uint8_t queueFull;
    } reliable; /* 16 */
    struct {
        uint16_t handle;
        uint16_t value;
    } configuration; /* 21 */
} BLP_GATT_CLIENT_DATA;

/* The record lives inside the connection's own record and is overwritten by later procedures. A
   callback that needs the data after it returns, or after starting another procedure, must copy it
   first. */
typedef struct BLP_GATT_CLIENT_RESULT {
    uint32_t status;
    /* Selects the member of data that is valid. */
    uint32_t procedure;
    /* The value given when the procedure was started, handed back unchanged. */
    uint32_t context;
    BLP_GATT_CLIENT_DATA data;
} BLP_GATT_CLIENT_RESULT;

/* 1 goes on with a discovery's next batch, 0 ends it. */
typedef uint32_t (*BLP_GATT_CLIENT_CALLBACK)(uint16_t userHandle, BLP_GATT_CLIENT_RESULT *result);

extern "C" {
/* Life cycle: at stack start and stop. */
void BLP_GATT_ClientInit(void);
/* Destroys the mutexes of the records and settings, so no other client function may be running or
   follow until BLP_GATT_ClientInit has run again. A second call in a row just logs a warning. */
void BLP_GATT_ClientDestroy(void);
/* A security outcome on the link from the Security Manager (BLE_SM_SECURED or
 * BLE_SM_NOT_SECURED). */
void BLP_GATT_Client_SecurityEvent(uint32_t connIdx, uint32_t success);

/* Settings. */
BLP_GATT_STATUS BLP_GATT_API_Client_EnableAutomaticMTUNegotiation(uint8_t enable);
/* On after BLP_GATT_ClientInit, like the automatic MTU negotiation. */
BLP_GATT_STATUS BLP_GATT_API_Client_EnableAutomaticSecurity(uint8_t enable);
/* Off after BLP_GATT_ClientInit, unlike the other two settings. */
BLP_GATT_STATUS BLP_GATT_API_Client_EnableAutomaticDeviceNameRecovery(uint8_t enable);
/* Reports the global setting. A connection works with the copy it took when it opened, so a later
   change does not reach it. */
uint8_t BLP_GATT_API_Client_IsAutomaticMTUNegotiationEnabled(void);
uint8_t BLP_GATT_API_Client_IsAutomaticSecurityEnabled(void);
uint8_t BLP_GATT_API_Client_IsAutomaticDeviceNameRecoveryEnabled(void);

/* The MTU must lie in BT_ATT_MTU_MIN..BT_ATT_MTU_MAX, else the answer is 16; a busy connection
   gives 67. With a null callback the exchange still takes place but ends silently. */
BLP_GATT_STATUS BLP_GATT_API_Client_ExchangeMTU(uint16_t userHandle, uint16_t mtu,
                                                BLP_GATT_CLIENT_CALLBACK callback,
                                                uint32_t context);
/* Does not itself call the procedure's callback. If a request is in flight the connection stays
   busy until its response arrives, so a new procedure may still be refused with 67 right after an
   abort. */
BLP_GATT_STATUS BLP_GATT_API_Client_AbortCurrentProcedure(uint16_t userHandle);

/* Discovery. */
BLP_GATT_STATUS BLP_GATT_API_Client_DiscoverAllPrimaryServices(uint16_t userHandle,
                                                               BLP_GATT_CLIENT_CALLBACK callback,
                                                               uint32_t context);
BLP_GATT_STATUS BLP_GATT_API_Client_DiscoverPrimaryServiceByUUID(uint16_t userHandle,
                                                                 BLP_ATT_UUID uuid,
                                                                 BLP_GATT_CLIENT_CALLBACK callback,
                                                                 uint32_t context);
BLP_GATT_STATUS BLP_GATT_API_Client_DiscoverAllSecondaryServices(uint16_t userHandle,
                                                                 BLP_GATT_CLIENT_CALLBACK callback,
                                                                 uint32_t context);
/* The service usually comes from an earlier service result; copy it out of that result before the
   record is reused. */
BLP_GATT_STATUS BLP_GATT_API_Client_FindIncludedServices(uint16_t userHandle,
                                                         const BLP_GATT_CLIENT_SERVICE *service,
                                                         BLP_GATT_CLIENT_CALLBACK callback,
                                                         uint32_t context);
BLP_GATT_STATUS BLP_GATT_API_Client_DiscoverAllCharacteristicOfAService(
    uint16_t userHandle, const BLP_GATT_CLIENT_SERVICE *service, BLP_GATT_CLIENT_CALLBACK callback,
    uint32_t context);
BLP_GATT_STATUS BLP_GATT_API_Client_DiscoverCharacteristicByUUID(
    uint16_t userHandle, const BLP_GATT_CLIENT_SERVICE *service, BLP_ATT_UUID uuid,
    BLP_GATT_CLIENT_CALLBACK callback, uint32_t context);
/* Needs a characteristic whose handles are already known, so characteristic discovery comes first. */
BLP_GATT_STATUS BLP_GATT_API_Client_DiscoverAllCharacteristicDescriptor(
    uint16_t userHandle, const BLP_GATT_CLIENT_CHARACTERISTIC *characteristic,
    BLP_GATT_CLIENT_CALLBACK callback, uint32_t context);

/* Reads and writes. */
BLP_GATT_STATUS BLP_GATT_API_Client_ReadCharacteristicValue(uint16_t userHandle, uint16_t handle,
                                                            uint16_t offset,
                                                            BLP_GATT_CLIENT_CALLBACK callback,
                                                            uint32_t context);
BLP_GATT_STATUS BLP_GATT_API_Client_ReadCharacteristicDescriptor(uint16_t userHandle,
                                                                 uint16_t handle, uint16_t offset,
                                                                 BLP_GATT_CLIENT_CALLBACK callback,
                                                                 uint32_t context);
BLP_GATT_STATUS BLP_GATT_API_Client_ReadUsingCharacteristicUUID(
    uint16_t userHandle, const BLP_GATT_CLIENT_SERVICE *service, BLP_ATT_UUID uuid,
    BLP_GATT_CLIENT_CALLBACK callback, uint32_t context);
/* count is a number of handles, not octets, and must not exceed BLP_GATT_CLIENT_MAX_HANDLES, the
   size of the array they are unpacked into for sending. */
BLP_GATT_STATUS BLP_GATT_API_Client_ReadMultipleCharacteristicValues(
    uint16_t userHandle, uint16_t count, const uint16_t *handles, BLP_GATT_CLIENT_CALLBACK callback,
    uint32_t context);
/* Takes no callback, so the returned status is the one report. When an automatic MTU exchange has
   to go first, 112 stands for that exchange and the write follows later without a report of its
   own. */
BLP_GATT_STATUS BLP_GATT_API_Client_WriteWithoutResponse(uint16_t userHandle, uint8_t isSigned,
                                                         uint16_t handle, uint16_t length,
                                                         const uint8_t *data);
BLP_GATT_STATUS BLP_GATT_API_Client_WriteCharacteristicValue(uint16_t userHandle, uint16_t handle,
                                                             uint16_t offset, uint16_t length,
                                                             const uint8_t *data,
                                                             BLP_GATT_CLIENT_CALLBACK callback,
                                                             uint32_t context);
BLP_GATT_STATUS BLP_GATT_API_Client_WriteCharacteristicDescriptor(
    uint16_t userHandle, uint16_t handle, uint16_t offset, uint16_t length, const uint8_t *data,
    BLP_GATT_CLIENT_CALLBACK callback, uint32_t context);
/* Queues a part on the server with a prepare write request; nothing is written to the attribute
   until the execute call. */
BLP_GATT_STATUS BLP_GATT_API_Client_ReliableWritesAdd(uint16_t userHandle, uint16_t handle,
                                                      uint16_t offset, uint16_t length,
                                                      const uint8_t *data,
                                                      BLP_GATT_CLIENT_CALLBACK callback,
                                                      uint32_t context);
/* Finishes what the add calls queued. In ATT flag 1 writes the queued parts and 0 cancels them;
   the low octet of flags is what gets sent. */
BLP_GATT_STATUS BLP_GATT_API_Client_ReliableWritesExecute(uint16_t userHandle, uint32_t flags,
                                                          BLP_GATT_CLIENT_CALLBACK callback,
                                                          uint32_t context);

/* Notifications and indications. configurationHandle 0xFFFF: to be found. */
BLP_GATT_STATUS BLP_GATT_API_Client_EnableCharacteristicNotifications(
    uint16_t userHandle, const BLP_GATT_CLIENT_CHARACTERISTIC *characteristic,
    uint16_t configurationHandle, uint8_t enable, uint8_t indicate,
    BLP_GATT_CLIENT_CALLBACK callback, BLP_GATT_CLIENT_CALLBACK notificationCallback,
    uint32_t context);
/* Registrations belong to one connection. They are cleared when a bearer opens, so they must be
   made again after a reconnect. */
BLP_GATT_STATUS BLP_GATT_API_Client_RegisterForNotifications(uint16_t userHandle,
                                                             uint16_t valueHandle,
                                                             BLP_GATT_CLIENT_CALLBACK callback);
BLP_GATT_STATUS BLP_GATT_API_Client_UnRegisterForNotifications(uint16_t userHandle,
                                                               uint16_t valueHandle);

/* A value as text by its 7-byte Characteristic Presentation Format. */
BLP_GATT_STATUS BLP_GATT_API_Client_GetFormattedCharacteristicValue(const uint8_t *value,
                                                                    uint16_t length,
                                                                    const uint8_t *format,
                                                                    uint16_t formatLength,
                                                                    char *text, uint16_t textSize);

/* What ATT hands over (the client's record of ATT, registered by BLP_GATT_ClientInit): the
 * bearer's opening and closing, its MTU, and the handlers used when a bearer has no table. */
void BLP_GATT_Client_ConnectCb(uint16_t connIdx, uint16_t userHandle, uint32_t bearerType,
                               uint16_t mtu);
/* Frees the record for lookup by user handle; a procedure still waiting gets no callback from
   here. */
void BLP_GATT_Client_DisconnectCb(uint16_t connIdx);
/* Also counts as a finished negotiation, so no automatic exchange is sent on this connection
   afterwards. */
void BLP_GATT_Client_newMTUNegotiated(uint16_t connIdx, uint16_t mtu);
void BLP_GATT_Client_AttLevelError(uint16_t connIdx, BT_ATT_STATUS status);
void BLP_GATT_Client_ErrorResponse(uint16_t connIdx, uint8_t requestOpcode, uint16_t handle,
                                   uint8_t error);
/* Serves both the explicit procedure and the automatic exchange; in the second case it sends the
   request that was held back. */
void BLP_GATT_Client_ExchangeMTUResponse(uint16_t connIdx, uint16_t mtu);
/* In ATT format 1 means 16-bit UUIDs and 2 means 128-bit ones. */
void BLP_GATT_Client_FindInformationResponse(uint16_t connIdx, uint8_t format, uint16_t length,
                                             BLM_BUF *buf);
void BLP_GATT_Client_FindByTypeValueResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf);
/* elementLength is the size of one handle and value pair, length that of the whole list. */
void BLP_GATT_Client_ReadByTypeResponse(uint16_t connIdx, uint8_t elementLength, uint16_t length,
                                        BLM_BUF *buf);
void BLP_GATT_Client_ReadResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf);
void BLP_GATT_Client_ReadBlobResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf);
void BLP_GATT_Client_ReadMultipleResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf);
/* As in the Read By Type response, elementLength is the size of one list entry, here two handles
   and a value. */
void BLP_GATT_Client_ReadByGroupTypeResponse(uint16_t connIdx, uint8_t elementLength,
                                             uint16_t length, BLM_BUF *buf);
void BLP_GATT_Client_WriteResponse(uint16_t connIdx);
void BLP_GATT_Client_PrepareWriteResponse(uint16_t connIdx, uint16_t handle, uint16_t offset,
                                          uint16_t length, BLM_BUF *buf);
void BLP_GATT_Client_ExecuteWriteResponse(uint16_t connIdx);
void BLP_GATT_Client_HandleValueNotification(uint16_t connIdx, uint16_t handle, uint16_t length,
                                             BLM_BUF *buf);
/* Unlike a notification, an indication has to be confirmed under ATT before the server may send
   the next. */
void BLP_GATT_Client_HandleValueIndication(uint16_t connIdx, uint16_t handle, uint16_t length,
                                           BLM_BUF *buf);
}
