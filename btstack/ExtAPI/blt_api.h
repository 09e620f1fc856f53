/* The RFCOMM connection API for applications: a table of four byte-stream connections over
 * RFCOMM, blocking calls (BLT_API_) and callback-driven calls (BLT_APIv2_), the hidden server
 * channel 21, the receive ring with credit flow and the blocking read and write; the stack
 * module BAPI runs on the stack task what must run there. Blocking calls run on application
 * threads and never on the stack task. */
#pragma once

#include <stdint.h>

#include "ozl/sup_cond.h"
#include "ozl/sup_mutex.h"

#define BLT_API_MAX_CONN 4
#define BLT_API_INVALID_CONNHANDLE (-1)

/* Connection statuses. */
#define BLT_API_CNX_FREE 0u
#define BLT_API_CNX_ALLOCATED 1u
#define BLT_API_CNX_WAITCNX 2u
#define BLT_API_CNX_INCOMINGCNX 3u
#define BLT_API_CNX_OUTGOINGCNX 4u
#define BLT_API_CNX_READY 5u
#define BLT_API_CNX_ABORTED 6u
#define BLT_API_CNX_CLOSING 7u
#define BLT_API_CNX_CLOSED 8u

/* Results of the read, write and connect calls. */
#define BLT_API_OK 0u
#define BLT_API_FAILED 1u
#define BLT_API_BAD_ARGUMENT 3u
#define BLT_API_CLOSED 4u
#define BLT_API_TIMEOUT 5u
#define BLT_API_NOT_CONNECTED 6u
#define BLT_API_NO_ENTRY 7u

/* The stack's service class of the API's channels. */
#define BLT_API_SERVICE 12u
#define BLT_API_HIDDEN_SCN 21u

#define BLT_API_CBUF_SIZE 6127
#define BLT_API_WRITE_BUFFER_SIZE 1016u
#define BLT_API_MAX_CREDITS 5u
#define BLT_API_FRAME_SIZE 1021

/* (connection handle, new status, user data). */
typedef void (*BLT_API_NOTIFY_CB)(int32_t handle, uint32_t status, void *userData);

/* Receive ring: at most BLT_API_CBUF_SIZE - 1 bytes. */
typedef struct BLT_API_CBUF {
    uint8_t data[BLT_API_CBUF_SIZE];
    int32_t read;
    int32_t write;
} BLT_API_CBUF;

typedef struct BLT_API_CONN {
    uint16_t user;
    uint32_t status;
    sup_mutex lock; /* guards the entry */
    sup_cond cond;  /* bound to lock, broadcast on every event */
    sup_mutex writeLock;
    uint8_t writeError;
    sup_mutex readLock;
    uint8_t readAbort;
    uint8_t writeAbort;
    uint32_t lastError;
    BLT_API_CBUF ring;
    uint8_t writeBuffer[BLT_API_WRITE_BUFFER_SIZE];
    uint32_t pendingWrite;
    uint32_t grantedCredits;
    uint16_t btrConn; /* BTR_CONN_IDX_INVALID none */
    uint16_t ulId;    /* 0xFFFF none */
    BLT_API_NOTIFY_CB callback;
    void *userData;
    uint8_t secondInterface;
} BLT_API_CONN;

extern "C" {
extern BLT_API_CONN BLMAPIConnections[BLT_API_MAX_CONN];
extern uint8_t BLT_API_ReservedHiddenSCN;

void BLT_API_Init(void);

/* Server side. */
int32_t BLT_APIv2_RegisterServiceEx(uint8_t channel, uint32_t secLevel, uint32_t authRequirement,
                                    uint8_t noDelay, BLT_API_NOTIFY_CB callback, void *userData);
int32_t BLT_APIv2_RegisterService(uint8_t channel, BLT_API_NOTIFY_CB callback, void *userData);
int32_t BLT_APIv2_RegisterInsecureService(uint8_t channel, BLT_API_NOTIFY_CB callback,
                                          void *userData);
void BLT_API_UnRegisterService(int32_t handle);
/* takeGlobalMutex 0: the caller holds the K7 mutex. */
void BLT_API_AbortWaitingConnectionsEx(uint32_t takeGlobalMutex);
void BLT_API_AbortWaitingConnections(void);

/* Blocking interface. */
int32_t BLT_API_WaitConnection(uint8_t channel, int32_t timeoutMs);
void BLT_API_AcceptConnection(int32_t handle);
void BLT_API_RejectConnection(int32_t handle);
uint32_t BLT_API_ConnectEx(const uint8_t *address, uint8_t channel, int32_t timeoutMs,
                           int32_t *handle);
int32_t BLT_API_Connect(const uint8_t *address, uint8_t channel, int32_t timeoutMs);
uint32_t BLT_API_ConnectNoQoS(uint16_t user, uint8_t channel, int32_t timeoutMs, int32_t *handle);
uint32_t BLT_API_ConnectInternal(uint16_t user, uint8_t channel, int32_t timeoutMs,
                                 int32_t *handle);
uint32_t BLT_API_Close(int32_t handle);
uint32_t BLT_API_IsValidConn(int32_t handle);
uint16_t BLT_API_GetUserHandle(int32_t handle);
void BLT_API_GetBluetoothAddress(int32_t handle, uint8_t *address);
/* Posts a disconnection of every entry of the user. */
void BLT_API_CloseConnections(uint16_t user);

/* Data path: length in/out; results above. */
uint32_t BLT_API_Read(int32_t handle, uint8_t *buffer, uint32_t *length, int32_t timeoutMs);
uint32_t BLT_API_ReadPartialTimeout(int32_t handle, uint8_t *buffer, uint32_t *length,
                                    int32_t timeoutMs);
uint32_t BLT_API_Write(int32_t handle, const uint8_t *data, uint32_t *length, int32_t timeoutMs);
void BLT_API_AbortRead(int32_t handle);
void BLT_API_AbortWrite(int32_t handle);

/* Callback interface. */
int32_t BLT_APIv2_ConnectEx(uint16_t user, uint8_t channel, uint32_t secLevel,
                            uint32_t authRequirement, uint8_t noDelay, BLT_API_NOTIFY_CB callback,
                            void *userData);
int32_t BLT_APIv2_Connect(uint16_t user, uint8_t channel, BLT_API_NOTIFY_CB callback,
                          void *userData);
int32_t BLT_APIv2_ConnectNoQoS(uint16_t user, uint8_t channel, BLT_API_NOTIFY_CB callback,
                               void *userData);
int32_t BLT_APIv2_InsecureConnectEx(uint16_t user, uint8_t channel, BLT_API_NOTIFY_CB callback,
                                    void *userData);
int32_t BLT_APIv2_BDADDR_Connect(const uint8_t *address, uint8_t channel,
                                 BLT_API_NOTIFY_CB callback, void *userData);
int32_t BLT_APIv2_InsecureConnect(const uint8_t *address, uint8_t channel,
                                  BLT_API_NOTIFY_CB callback, void *userData);
uint32_t BLT_APIv2_Close(int32_t handle);
/* The blocking interface's callback: wakes the waiter. */
void BLT_compatAPI_notify(int32_t handle, uint32_t status, void *userData);

/* RFCOMM's callbacks, on the stack task. */
void BLT_API_RfCommCmCb(uint16_t btrConn, uint32_t event, uint32_t value);
void BLT_API_RfCommRdCb(uint16_t btrConn, uint8_t *data, uint16_t length, uint32_t flag);
uint32_t BLT_API_RfCommAcceptCb(uint16_t ulId, uint16_t btrConn);

/* Module BAPI. */
void BLT_API_Main(uint32_t msgId, uint32_t param);

/* The hidden server channel 21. */
uint16_t BLT_API_AllocHiddenServiceChannelNumber(void);
uint32_t BLT_API_ReserveHiddenSCN(uint8_t channel);
uint32_t BLT_API_FreeHiddenSCN(uint8_t channel);
uint32_t BLT_API_IsValidSCN(uint8_t channel);

/* Receive ring. */
void BLT_API_CBuf_Init(BLT_API_CBUF *ring);
int32_t BLT_API_CBuf_GetSize(const BLT_API_CBUF *ring);
uint32_t BLT_API_CBuf_IsEmpty(const BLT_API_CBUF *ring);
int32_t BLT_API_CBuf_PutData(BLT_API_CBUF *ring, const uint8_t *data, int32_t length);
int32_t BLT_API_CBuf_GetData(BLT_API_CBUF *ring, uint8_t *out, int32_t length);
void BLT_API_CBuf_DropData(BLT_API_CBUF *ring, int32_t length);
uint8_t *BLT_API_CBuf_GetContinuousBuffer(BLT_API_CBUF *ring, int32_t *length);
}
