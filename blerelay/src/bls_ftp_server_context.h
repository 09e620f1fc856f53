/* The transport's one context (services, slots, transfers), guarded by the server lock, and
 * what its parts share. */
#pragma once

#include "bls_ftp_server.h"

#include "crypto/hash.h"
#include "ozl/sup_flag.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>

#define BLS_FTP_SLOTS 18
#define BLS_FTP_NO_USER 0xFFFFu
#define BLS_FTP_TRY_AGAIN 0xFFFEu
#define BLS_FTP_FAILURE 0xFFFFu
/* A download's block of chunks between two digests. */
#define BLS_FTP_BLOCK_CHUNKS 100u
#define BLS_FTP_DIGEST_HEX 32u

/* Packet types of characteristics 1 and 3 on Android. */
enum {
    BLS_FTP_DATA = 0,
    BLS_FTP_STOP = 1,
    BLS_FTP_START = 2,
    BLS_FTP_UNIQUE = 3,
};

/* Owners of an incoming message: the characteristic it came from. */
enum {
    BLS_FTP_OWNER_NONE = 0,
    BLS_FTP_OWNER_DATA = 1,    /* upload data and digests */
    BLS_FTP_OWNER_ANSWER = 2,  /* answers to a download's digests */
    BLS_FTP_OWNER_COMMAND = 3, /* text commands */
};

/* Worker events. */
enum {
    BLS_FTP_EVT_STARTED = 0x01,
    BLS_FTP_EVT_STRING = 0x02,
    BLS_FTP_EVT_FILE = 0x04,
    BLS_FTP_EVT_RECEPTION = 0x08,
    BLS_FTP_EVT_STOP = 0x40,
    BLS_FTP_EVT_STOPPED = 0x80,
};

enum {
    BLS_FTP_SYSTEM_UNKNOWN = 0,
    BLS_FTP_SYSTEM_IOS = 1,
    BLS_FTP_SYSTEM_ANDROID = 2,
};

struct BlsFtpIncoming {
    uint8_t owner;
    uint8_t state; /* 0 idle, 1 assembling, 2 complete */
    uint16_t length;
    uint8_t data[BLS_FTP_VALUE_MAX + 1];
};

struct BlsFtpOutgoing {
    uint8_t multiFrame;
    uint8_t queued; /* the message, even an empty one, still has a frame to go */
    uint16_t length;
    uint8_t data[BLS_FTP_MESSAGE_MAX + 1];
    uint16_t position;
};

struct BlsFtpDownload {
    uint8_t state;
    FILE *file;
    uint32_t size, sent, confirmed;
    uint16_t chunks;
    uint16_t chunk; /* the last chunk read, not yet counted as sent */
    crypto_hash *whole, *block;
    uint8_t resend;
    uint32_t error;
    uint8_t checkpointFree;
};

struct BlsFtpUpload {
    sup_flag ready;
    uint8_t state;
    FILE *file;
    char path[PATH_MAX];
    uint32_t written, confirmed;
    uint16_t chunkLength;
    uint8_t chunk[BLS_FTP_VALUE_MAX + 1];
    crypto_hash *block;
    uint8_t last;
    uint32_t error;
};

struct BlsFtpSlot {
    uint8_t service;
    uint16_t user;
    uint32_t system;
    BlsFtpIncoming in;
    BlsFtpOutgoing out;
    uint16_t maxPayload, mtu, interval, latency, timeout;
    uint8_t running, busy;
    uint8_t commandWritten; /* a command came whose write the stack may not have answered yet */
    uint8_t handingOver;    /* the worker is handing a frame to the stack */
    sup_flag handed;        /* set each time it has */
    sup_thread_handle worker;
    sup_thread thread;
    char name[24];
    sup_flag events;
    BlsFtpDownload download;
    BlsFtpUpload upload;
    BLS_FTP_SERVER_END_CB completion;
    int32_t timer;
    uint16_t timerGeneration; /* tells a late expiry from the armed timer's */
};

struct BlsFtpService {
    uint8_t used;
    uint8_t index;
    uint16_t start, end;
    uint16_t value[3];         /* characteristics 1, 2 and 3 */
    uint16_t configuration[2]; /* descriptors of characteristics 1 and 2 */
    BlsFtpSlot slots[BLS_FTP_SLOTS];
    BLS_FTP_SERVER_RX_CB rx;
};

struct BlsFtpServer {
    uint8_t initialised;
    sup_mutex lock;
    BlsFtpService services[BLS_FTP_SERVICES];
};

extern BlsFtpServer blsFtpServer;

/* The created service whose handles hold the attribute; null after logging notFound (handle,
 * user). */
BlsFtpService *BlsFtpServerServiceOf(uint16_t attributeHandle, uint16_t userHandle,
                                     const char *notFound);
/* The user's slot in the service, null when the user has none. */
BlsFtpSlot *BlsFtpServerSlotOf(BlsFtpService &service, uint16_t userHandle);
/* The common checks of the entry points; null when the request goes no further. For the send
 * and receive entry points (checkBusy), a download waiting for its answer is ended first. */
BlsFtpSlot *BlsFtpServerCheck(uint8_t service, uint16_t userHandle, const char *function,
                              const char *uncreated, bool checkBusy);
void BlsFtpServerRaise(BlsFtpSlot &slot, uint32_t event);
/* One wake-up of the slot's worker for its pending events but stop: the first of string, file
 * step and reception step, with the busy flag set. Under the lock. */
void BlsFtpServerStep(BlsFtpSlot &slot, uint32_t pending);
/* The outgoing message: data of length bytes, from its first frame. */
void BlsFtpServerSetMessage(BlsFtpSlot &slot, const void *data, uint16_t length);
/* Bytes sent, BLS_FTP_TRY_AGAIN or BLS_FTP_FAILURE. The lock, held once, is released while
 * the stack sends: a transfer may have ended meanwhile. */
uint16_t BlsFtpServerSendFrame(BlsFtpSlot &slot, const uint8_t *data, uint16_t length);
/* One packet of owner (characteristic 1, 2 or 3) and type. */
void BlsFtpServerProcessIncomingData(BlsFtpSlot &slot, uint8_t owner, uint8_t type,
                                     const uint8_t *data, uint16_t length);

/* Transfers, under the lock. */
void BlsFtpServerDownloadAnswer(BlsFtpSlot &slot);
void BlsFtpServerUploadData(BlsFtpSlot &slot);
void BlsFtpServerFileStep(BlsFtpSlot &slot);
void BlsFtpServerReceptionStep(BlsFtpSlot &slot);
void BlsFtpServerClearSendFile(BlsFtpSlot &slot);
void BlsFtpServerClearReceiveFile(BlsFtpSlot &slot);
/* The 32 lowercase hexadecimal characters of a digest, and its end: the object is destroyed. */
void BlsFtpServerDigestHex(crypto_hash *&digest, char (&hex)[BLS_FTP_DIGEST_HEX + 1]);
