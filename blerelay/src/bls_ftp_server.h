/* The BLE file-transfer transport: two GATT services of one shape (three characteristics from
 * a 16-bit base), one slot and one worker thread per connected LE user and service, the
 * packet framing of the phone's system, message reassembly, paced notifications, short texts,
 * and the download and upload protocols that run on it. */
#pragma once

#include <stdint.h>

#define BLS_FTP_SERVICES 2
#define BLS_FTP_INVALID_SERVICE 255u
/* The longest message either way, without its terminating zero. */
#define BLS_FTP_MESSAGE_MAX 132u
#define BLS_FTP_VALUE_MAX 133u

/* Completion status of a transfer. */
enum {
    BLS_FTP_OK = 0,
    BLS_FTP_SEND_FAILED = 1,    /* a frame could not be sent */
    BLS_FTP_ENDED_BY_PHONE = 2, /* the phone ended the download */
    BLS_FTP_OUT_OF_ORDER = 3,   /* a download step came out of order */
    BLS_FTP_WRITE_FAILED = 4,   /* an upload chunk could not be written */
};

/* (user handle, text, length counting its terminating zero). */
typedef void (*BLS_FTP_SERVER_RX_CB)(uint16_t userHandle, const char *text, uint16_t length);
/* (user handle, status). */
typedef void (*BLS_FTP_SERVER_END_CB)(uint16_t userHandle, uint32_t status);

extern "C" {
void BLS_FTP_Server_Init(void);
/* The service index (0 or 1), or BLS_FTP_INVALID_SERVICE. */
uint8_t BLS_FTP_Server_Create(uint16_t base);
void BLS_FTP_Server_RegisterRxCb(uint8_t service, BLS_FTP_SERVER_RX_CB callback);
/* A text of at most 131 characters, sent with its terminating zero. */
void BLS_FTP_Server_SendString(uint8_t service, uint16_t userHandle, const char *text);

/* Transfers; path is opened as given. checkpointFree 1: no block digests. */
void BLS_FTP_Server_SendFile(uint8_t service, uint16_t userHandle, const char *path,
                             uint8_t checkpointFree, BLS_FTP_SERVER_END_CB callback);
void BLS_FTP_Server_ReceiveFile(uint8_t service, uint16_t userHandle, const char *path,
                                BLS_FTP_SERVER_END_CB callback);
void BLS_FTP_Server_AbortSendingFile(uint8_t service, uint16_t userHandle);
void BLS_FTP_Server_AbortReceivingFile(uint8_t service, uint16_t userHandle);

/* Link hooks, for the user's slot in each created service. system: 1 iOS, 2 Android. */
void BLS_FTP_Server_SetOsType(uint16_t userHandle, uint32_t system);
void BLS_FTP_Server_SetMtu(uint16_t userHandle, uint16_t mtu);
void BLS_FTP_Server_UserConnected(uint16_t userHandle);
void BLS_FTP_Server_UserDisconnected(uint16_t userHandle);

/* GATT callbacks. */
uint32_t BlsFtpServerNotifyReadCallBack(uint16_t userHandle, uint16_t attributeHandle,
                                        uint8_t *value, uint16_t *length);
uint32_t BlsFtpServerNotifyWriteCallBack(uint16_t userHandle, uint16_t attributeHandle,
                                         const uint8_t *value, uint16_t length);
}
