/* Inquiry, its result filters and cache, and the queue of remote name requests. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_eir.h"
#include "bt_hci_host.h"

#define BTH_BUSY_IDLE 0u
#define BTH_BUSY_INQUIRY 27u
#define BTH_BUSY_REMNAME 28u
#define BTH_BUSY_CONNECTING 29u

#define BTH_SCAN_INFO_MAX 25u
#define BTH_INQUIRY_FILTERS 3u
#define BTH_NAME_REQ_MAX 3u
#define BTH_STANDARD_SCAN 0u
#define BTH_INTERLACED_SCAN 1u

/* One response of an inquiry result event. */
typedef struct BtH_InquiryResult {
    uint8_t address[6];
    uint8_t pageScanRepMode;
    uint32_t classOfDevice;
    uint16_t clockOffset;
    int8_t rssi;
} BtH_InquiryResult;

/* (end flag 1 once the inquiry is over, address, class of device). */
typedef void (*BtH_InquiryCb)(uint32_t end, const uint8_t *address, uint32_t classOfDevice);
/* (status 1 once the inquiry is over, address, class of device, the decoded name). */
typedef void (*BtH_ExtInquiryCb)(uint32_t status, const uint8_t *address, uint32_t classOfDevice,
                                 const BtH_EirName *name);

/* Predicates return non-zero to drop a result; null ones drop nothing. The LE report is the
 * advertiser's address record (BLE_GAP_ADDRESS). */
typedef struct BtH_InquiryFilter {
    int32_t (*inquiry)(const BtH_InquiryResult *result);
    int32_t (*extended)(const BtH_InquiryResult *result, const BLM_BUF *event);
    int32_t (*le)(const void *report);
} BtH_InquiryFilter;

typedef struct BtH_ScanInfo {
    uint8_t address[6];
    uint16_t clockOffset;
    uint8_t pageScanRepMode;
} BtH_ScanInfo;

/* (success, address, name or null). */
typedef void (*BtH_RemNameCb)(uint32_t success, const uint8_t *address, const uint8_t *name);
/* (success, address, name or null, the peer's 8 host-supported feature bytes). */
typedef void (*BtH_RemNameExtCb)(uint32_t success, const uint8_t *address, const uint8_t *name,
                                 const uint8_t *features);

typedef struct BtH_NameReq {
    BtH_RemNameCb cb;
    BtH_RemNameExtCb extCb;
    uint8_t address[6];
    /* The caller's name buffer and its size: pointer-sized, never cut to 32 bits. */
    uint8_t *nameBuffer;
    uint16_t nameSize;
    uint8_t hostFeatures[8];
} BtH_NameReq;

extern "C" {
extern BtH_NameReq BtHNameReqQueue[BTH_NAME_REQ_MAX];
extern int32_t BtHRemNameTimerId;

/* Everything back to its start-up state (cache, filters, queue, callbacks). */
void BtH_InitInquiryState(void);

uint8_t BtH_GetBusyState(void);
void BtH_SetBusyState(uint8_t state);
void BtH_ClearBusyState(void);

void BtH_InquiryReq(BtH_InquiryCb cb, uint8_t length, uint16_t lapLow);
int32_t BtH_IsInquiryOngoing(void);
void BtH_InquiryCancel(BtH_StatusCb cb);
void BtH_BC_ReadInquiryMode(void);
void BtH_BC_WriteInquiryMode(uint8_t mode);
void BtH_WriteInquiryScanType(uint8_t type);
void BtH_Set_BtHExtendedInquiryCb(BtH_ExtInquiryCb cb);
/* The inquiry is over (Inquiry Complete, or refused): busy state 0, both callbacks told. */
void BtH_InquiryEnded(void);

/* Response index of n in an Inquiry Result (rssi 0) or Inquiry Result with RSSI event, read
 * from the event packet (event code first); the caller checks that the entry is present. */
void BtH_ParseInquiryResult(const uint8_t *event, uint32_t n, uint32_t index, int32_t withRssi,
                            BtH_InquiryResult *out);
const BtH_ScanInfo *BtH_Find_In_Scan_Info(const uint8_t *address);
void BtH_Add_In_Scan_Info(const uint8_t *address, uint8_t pageScanRepMode, uint16_t clockOffset);
uint32_t BtH_Inquiry_verifyCODFilter(uint32_t found, uint32_t limit, uint32_t filterClass,
                                     uint32_t deviceClass);

int32_t BtH_RegisterInquiryFilter(const BtH_InquiryFilter *filter);
void BtH_UnregisterInquiryFilter(int32_t slot);
int32_t BtH_AlwaysAcceptInquiryFilter(const BtH_InquiryResult *result);
int32_t BtH_AlwaysRejectInquiryFilter(const BtH_InquiryResult *result);
void BtH_Set_BthFilterNotCarplayDevicesFromInquiry(uint32_t on);
/* On: the built-in filter of paired devices (bonded users, known LE peers) takes a slot once;
 * off: it gives the slot back. */
void BtH_Set_BtHFilterPairedDeviceFromInquiry(uint32_t on);
int32_t BtH_IsGAPScanningResultFiltered(const void *report);
/* Whether a filter claims the result (extended: with its event). */
int32_t BtH_InquiryResultFiltered(const BtH_InquiryResult *result);
int32_t BtH_ExtInquiryResultFiltered(const BtH_InquiryResult *result, const BLM_BUF *event);
/* The result callbacks, called under the K7 mutex. */
void BtH_ReportInquiryResult(const BtH_InquiryResult *result);
void BtH_ReportExtInquiryResult(const BtH_InquiryResult *result, const BtH_EirName *name);

/* The name queue empty, no guard running (the start-up's step). */
void BtH_InitRemNameQueue(void);
/* Remote names: 0 when queued or sent, 1 when failed at once (callback called). */
uint32_t BtH_Request_RemNameExt(BtH_RemNameCb cb, BtH_RemNameExtCb extCb, const uint8_t *address,
                                uint8_t *nameBuffer, uint16_t nameSize,
                                uint32_t discardIfConnected);
uint32_t BtH_Request_RemName(BtH_RemNameCb cb, const uint8_t *address, uint8_t *nameBuffer,
                             uint16_t nameSize, uint32_t discardIfConnected);
uint32_t BtH_Req_RemName(BtH_RemNameCb cb, const uint8_t *address);
/* forced with an address: cancels that running request; else the head is done, next sent. */
void BtH_Next_RemName_Request(uint32_t forced, const uint8_t *address);
/* What a cancel of a remote name request did. */
#define BTH_REMNAME_CANCEL_SENT 0u     /* the cancel sent, or one already running */
#define BTH_REMNAME_CANCEL_DEQUEUED 1u /* the waiting request left the queue */
#define BTH_REMNAME_CANCEL_NONE 2u     /* no request of that device, or the cancel not sent */
uint32_t BtH_Req_RemNameCancel(BtH_StatusCb cb, const uint8_t *address);
uint32_t BtH_Req_RemNameCancelExt(BtH_StatusCb cb, const uint8_t *address, uint32_t forced);
void BtH_Req_RemNameDefault_Cb(uint32_t success, const uint8_t *address, const uint8_t *name);
/* The controller accepted the head request: the guard timer runs for the page guard time. */
void BtH_StartRemNameGuard(void);
void BtH_RemNameTimerCb(uint32_t msg_id, uint32_t param);

/* Connection manager: the default inquiry result callbacks. */
void BtH_InquiryDefault_Cb(uint32_t end, const uint8_t *address, uint32_t classOfDevice);
void BtH_ExtendedInquiryDefault_Cb(uint32_t status, const uint8_t *address, uint32_t classOfDevice,
                                   const BtH_EirName *name);
}
