/* Device identification and interoperability behaviours: the behaviour record the profile
 * code consults, the list of known device models (built-in default entry last), the
 * enciphered behaviour database loaded at start, Device ID (SDP PnP) matching and the
 * per-user queries. Everything runs on the stack thread under the stack's lock. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "blm_user_types.h"

#define BLM_DID_SYNCML_TEXTS 13u
#define BLM_DID_STANDARD_MODEL 1u
#define BLM_DID_UNKNOWN_MODEL 0u
#define BLM_DID_NO_NUMBER 0xFFFFu
/* The model that is not identified on a computer. */
#define BLM_DID_COMPUTER_MODEL 1630u
#define BLM_DID_HASH_LENGTH 32u
#define BLM_DID_KEY_LENGTH 32u
/* A forced class of device for object push. */
#define BLM_DID_LAPTOP_COD 769u
/* The connection manager's reason bit for a behaviour that forbids sniff mode. */
#define BLM_DID_SNIFF_REASON 0x800u

/* Flags A to E. */
#define BLM_DID_A_SYNCML 0x08u
#define BLM_DID_A_CHARSET_FORCED 0x10u
#define BLM_DID_A_ROLE_SLAVE_A2DP 0x80u
#define BLM_DID_B_FORCE_COD_OPP 0x04u
#define BLM_DID_D_AVRCP_FIRST 0x01u
#define BLM_DID_D_FORBID_AVRCP_BROWSING 0x80u
#define BLM_DID_E_MAP_MMS_NOMIME 0x04u
#define BLM_DID_E_MAP_EMAIL_NOMIME 0x08u
#define BLM_DID_E_DELAY_AVRCP13 0x20u

extern "C" {
typedef void (*BLM_DID_SNIFF_FN)(const uint8_t *address);

typedef struct BLM_DID_KEYWORD_T {
    const char *name; /* null ends the table; its value answers an unknown word */
    uint16_t value;
} BLM_DID_KEYWORD_T;

typedef struct BLM_DID_BEHAVIOR_T {
    struct BLM_DID_BEHAVIOR_T *next;
    const char *name;
    const char *syncml[BLM_DID_SYNCML_TEXTS];
    BLM_DID_SNIFF_FN sniffHandler;
    uint16_t sniffPeriod;
    uint16_t sniffAttempt;
    uint16_t sniffTimeout;
    uint16_t sniffTimer; /* ms */
    uint32_t avhfpMethod;
    uint32_t dtmfMethod;
    uint32_t signal;
    uint32_t a2dpSignalingOnly; /* 1 true, 2 false, 0 not set */
    uint32_t codForOpp;
    uint16_t dialMethod;
    uint16_t syncmlTaskRequest;
    uint16_t atCharset;
    uint16_t forbiddenEscoMask;
    uint16_t maxObexMtu; /* 0: no limit */
    uint8_t telMethod;
    uint8_t syncMethod;
    uint8_t callHistoryMethod;
    uint8_t simMethod;
    uint8_t defaultCharset;
    uint8_t sbcMinBitpool;
    uint8_t avrcpPolling;
    uint8_t mapMsgTypeFilter;
    uint8_t flagsA;
    uint8_t flagsB;
    uint8_t flagsC;
    uint8_t flagsD;
    uint8_t flagsE;
} BLM_DID_BEHAVIOR_T;

typedef struct BLM_DID_DEVICE_T {
    struct BLM_DID_DEVICE_T *next;
    uint16_t modelId; /* 0: unknown, reserved */
    const char *vendor;
    const char *model;
    const char *version;
    const BLM_DID_BEHAVIOR_T *behavior;
    uint16_t diProductId;
    uint16_t diVersion;
    uint16_t diBtVendor;
    uint16_t diUsbVendor;
} BLM_DID_DEVICE_T;

/* One Device ID attribute, as the registered callback is told of it. */
typedef struct BLM_DID_SDP_INFO_T {
    uint32_t attributeId;
    uint32_t kind; /* 0 number, 1 text */
    uint32_t valueOrLength;
    const char *text; /* not terminated */
} BLM_DID_SDP_INFO_T;

typedef void (*BLM_DID_SDP_CB)(uint16_t userHandle, const BLM_DID_SDP_INFO_T *info);

extern const BLM_DID_BEHAVIOR_T cBLMDIDStandardBehaviour;
/* Head of the device list. */
extern BLM_DID_DEVICE_T *cBLMDIDPhoneExceptions;
/* The built-in database: the "AES" header of 16 bytes, then the enciphered text. */
extern const uint8_t encrypted_behaviors_xml[];
extern const uint32_t encrypted_behaviors_xml_len;

/* Keyword lookups: the first row matching without regard to case, else the end row's value;
 * the reverse gives the first row's name or the number printed into buffer (64 bytes). */
uint16_t BLM_DID_Keyword(const BLM_DID_KEYWORD_T *table, const char *word);
const char *BLM_DID_KeywordName(const BLM_DID_KEYWORD_T *table, uint16_t value, char *buffer);

/* "0x" and hex pairs into buffer (cleared to size): the bytes written; other text is copied
 * as a string and gives 0. */
uint32_t parse_string_or_binary(const char *text, uint8_t *buffer, uint32_t size);

/* Change test, then the built-in database: 1 loaded (now or before), 0. */
int32_t BLM_Device_Id_XML_Init(void);
/* 1 when the stored digest differs (and was rewritten), 0 when unchanged. */
int32_t BLM_Device_Id_XML_Test_Updated(void);
int32_t BLM_Device_Id_XML_Parse_File(void);
/* Parses text and puts its devices first: 1 when at least one was added. */
int32_t BLM_Device_Id_XML_InsertBehavior(const char *text);
/* Parses an enciphered database (header and ciphertext) under a key of 32 bytes: 1, or 0.
 * The built-in load is this on the built-in data and key. */
int32_t BLM_Device_Id_XML_Parse_Enciphered(const uint8_t *data, uint32_t length,
                                           const uint8_t *key);

const BLM_DID_DEVICE_T *BLM_DID_ModelToDevice(uint16_t modelId);
void BLM_DID_GetModelNameFromId(uint16_t modelId, char *buffer, uint32_t size);
void BLM_DID_GetVendorNameFromId(uint16_t modelId, char *buffer, uint32_t size);
void BLM_DID_DisableSniffMode(const uint8_t *address);
void BLM_DID_GSM_Init(void);
void BLM_DID_RegisterGSMCallBack(void *callback);
void Device_Id_Dump(const BLM_DID_DEVICE_T *device);

/* Device ID (PnP information) of a remote. */
void BLM_DID_RegisterSDPCallBack(BLM_DID_SDP_CB callback);
void BLM_DID_SDP_ProcessSDPPNPInformation(uint16_t userHandle, uint16_t attributeId,
                                          const uint8_t *data, uint32_t length);
void BLM_DID_SDP_NewAttributeString(uint32_t attributeId, const char *text, uint32_t length,
                                    uint16_t userHandle);
void BLM_DID_SDP_ProcessPNPinfos(uint16_t userHandle, const BLM_USER_PNP_INFO *pnp,
                                 uint8_t isComputer);

/* Per-user queries. */
uint16_t BLM_DID_Get_MaxObexMTU(uint16_t userHandle);
uint8_t BLM_DID_GetSBCminBitpool(uint16_t userHandle);
uint8_t BLM_DID_ShouldConnectAVRCPbeforeA2DP(uint16_t userHandle);
uint8_t BLM_DID_IsAVRCPbrowsingForbidden(uint16_t userHandle);
uint8_t BLM_DID_IsDelayedAvrcp13InitRequired(uint16_t userHandle);
uint8_t BLM_DID_MAP_MmsNoMIME(uint16_t userHandle);
uint8_t BLM_DID_MAP_EmailNoMIME(uint16_t userHandle);
uint8_t BLM_DID_MAP_MsgTypeFilter(uint16_t userHandle);
uint8_t BLM_DID_Get_Default_Charset(uint16_t userHandle);
uint8_t BLM_DID_RoleBeSlaveForA2DP(uint16_t userHandle);
uint32_t BLM_DID_Get_AVHFP_Behaviour(uint16_t userHandle);
uint8_t BLM_DID_ShouldOpenA2DPsignalingOnly(uint16_t userHandle);
uint8_t BLM_DID_IsAtSyncStepRequestForced(uint16_t userHandle);
uint8_t BLM_DID_SkipCpbrSizeRsp(uint16_t userHandle);
}
