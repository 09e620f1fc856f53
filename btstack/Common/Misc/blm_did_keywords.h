/* The keyword tables of the behaviour database. */
#pragma once

#include "blm_did.h"

/* The lengths are not known here, so users must walk a table to its null name instead of using
   sizeof. */
extern const BLM_DID_KEYWORD_T cBLMDIDElements[];
extern const BLM_DID_KEYWORD_T cBLMDIDDeviceAttributes[];
extern const BLM_DID_KEYWORD_T cBLMDIDDeviceReferences[];
extern const BLM_DID_KEYWORD_T cBLMDIDBooleans[];
extern const BLM_DID_KEYWORD_T cBLMDIDDialMethods[];
extern const BLM_DID_KEYWORD_T cBLMDIDTelMethods[];
extern const BLM_DID_KEYWORD_T cBLMDIDSyncMethods[];
extern const BLM_DID_KEYWORD_T cBLMDIDAvHfpMethods[];
extern const BLM_DID_KEYWORD_T cBLMDIDDtmfMethods[];
extern const BLM_DID_KEYWORD_T cBLMDIDSignals[];
extern const BLM_DID_KEYWORD_T cBLMDIDAtCharsets[];
extern const BLM_DID_KEYWORD_T cBLMDIDDefaultCharsets[];
extern const BLM_DID_KEYWORD_T cBLMDIDSniffAttributes[];
extern const BLM_DID_KEYWORD_T cBLMDIDSyncmlAttributes[];

/* These values repeat the numbers in cBLMDIDElements; nothing ties the two together at build time,
   so change both. */
enum BLM_DID_ELEMENT : uint16_t {
    BLM_DID_EL_XML = 1,
    BLM_DID_EL_BEHAVIOR_LIST = 2,
    BLM_DID_EL_DEVICE = 3,
    BLM_DID_EL_BEHAVIOR = 4,
    BLM_DID_EL_SNIFF = 5,
    BLM_DID_EL_SYNCML = 6,
    /* Equals the table's end value, the answer for a tag that is not listed. */
    BLM_DID_EL_UNKNOWN = 0x8000,
};

enum BLM_DID_DEVICE_ATTRIBUTE : uint16_t {
    BLM_DID_DEV_VENDOR = 0,
    BLM_DID_DEV_MODEL = 1,
    BLM_DID_DEV_VERSION = 3,
    BLM_DID_DEV_BT_VENDOR = 5,
    BLM_DID_DEV_USB_VENDOR = 6,
    BLM_DID_DEV_PRODUCT = 7,
    BLM_DID_DEV_DI_VERSION = 8,
    BLM_DID_DEV_UNKNOWN = 9,
};

/* Kept equal to cBLMDIDDeviceReferences, with BLM_DID_REF_NONE as its end value. */
enum BLM_DID_REFERENCE : uint16_t {
    BLM_DID_REF_ID = 0,
    BLM_DID_REF_BEHAVIOR = 1,
    BLM_DID_REF_NONE = 2
};

/* The table's end value 5 has no name here, so an unknown attribute matches none of these. */
enum BLM_DID_SNIFF_ATTRIBUTE : uint16_t {
    BLM_DID_SNIFF_PERIOD = 1,
    BLM_DID_SNIFF_ATTEMPT = 2,
    BLM_DID_SNIFF_TIMEOUT = 3,
    BLM_DID_SNIFF_TIMER = 4,
};

/* SyncML attributes: DISABLE 0, the 13 texts 1 to 13, SPECTASKREQ 14, unknown 15. */
#define BLM_DID_SYNCML_DISABLE 0u
/* One above the last text number, so adding a text to BLM_DID_SYNCML_TEXTS means moving this and
   the table's rows. */
#define BLM_DID_SYNCML_TASK_REQUEST 14u
