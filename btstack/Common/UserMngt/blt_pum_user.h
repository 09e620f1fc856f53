/* A RAM user of the user manager and its transfer to and from the paired-user record of the
 * object store. */
#pragma once

#include <stdint.h>

#include "blm_user_flash.h"
#include "blm_user_types.h"

#define BLT_CMD_MAXNB 3u
#define BLT_COD_MAXNB 31u
#define BLT_USER_NAME_SIZE 64u
#define BLT_USER_PIN_SIZE 17u
#define BLT_USER_SHORT_CODE_SIZE 9u

#define BLT_PUM_RAM_SLOTS 3u
#define BLT_PUM_NO_SLOT 0xFFFFu

struct BLM_DID_BEHAVIOR_T;

/* The device-management record of one relation, stored as it is. */
typedef struct BLT_DevMgt {
    uint8_t devClass; /* the task or kind of the relation */
    uint16_t reserved;
    uint8_t method;
    uint16_t commands[BLT_CMD_MAXNB];
} BLT_DevMgt;
static_assert(sizeof(BLT_DevMgt) == 12, "stored layout");

typedef struct BltUser {
    uint8_t bdAddr[6]; /* all zero: a free slot */
    uint32_t classOfDevice;
    char name[BLT_USER_NAME_SIZE]; /* UTF-8, always terminated */
    uint16_t nameState; /* 0 none, 1 not yet known, 2 from the store, 3 given at creation */
    uint8_t linkKey[16];
    uint16_t handle;
    uint16_t status;
    uint8_t disconnState;
    uint8_t state;
    uint8_t pairingState;
    uint8_t lmpFeatures[8];
    uint16_t flashIndex;
    uint64_t tasksActive;
    uint64_t supportedTasks;
    uint16_t language;
    uint8_t identified;
    uint8_t identifiedAux;
    uint16_t didModel;
    const struct BLM_DID_BEHAVIOR_T *behaviour;
    BLT_DevMgt phone;
    uint8_t pbServer[116];
    uint8_t streaming[24];
    BLT_DevMgt bnep;
    BLT_DevMgt spare;
    char shortCode[BLT_USER_SHORT_CODE_SIZE]; /* always terminated */
    char pinCode[BLT_USER_PIN_SIZE];          /* always terminated */
    uint32_t connectionCounter;
    uint8_t linkKeyType;
    uint8_t remoteIoCapability;
    uint32_t pairingNumericValue;
    uint8_t disconnectRequested; /* set by the link layer's disconnection request */
    uint8_t umStoredFlag;        /* the user-management flag that is stored */
    uint32_t sniffDisableBits;
    uint32_t sdpStatus;
    BLM_USER_PNP_INFO pnpInfo[BLT_PUM_PNP_PAIRS];
    uint8_t servicesDiscovered;
    uint8_t partialDone[BLT_COD_MAXNB];
    uint8_t mapSupported;
    uint8_t iapSupported;
    uint8_t pbapRepositories;
    uint8_t roleSwitch[2];
    uint8_t beingStopped;
    uint8_t aux; /* persisted; device identification reads bits 0 and 5 as remote features */
    uint32_t atSmsSupported;
} BltUser;

/* The RAM users. A slot is free while its address is all zero. */
typedef struct BLT_USER_MASTER {
    uint32_t count; /* users with an ACL link */
    BltUser users[BLT_PUM_RAM_SLOTS];
} BLT_USER_MASTER;

/* An all-zero device address: none, or a free slot's. */
inline bool BLT_PUM_IsZeroAddress(const uint8_t *address)
{
    for (int i = 0; i < 6; ++i)
        if (address[i] != 0)
            return false;
    return true;
}

/* The method word of the user's streaming record. */
inline uint32_t BLT_PUM_StreamingMethod(const BltUser *user)
{
    return static_cast<uint32_t>(user->streaming[4]) |
           static_cast<uint32_t>(user->streaming[5]) << 8 |
           static_cast<uint32_t>(user->streaming[6]) << 16 |
           static_cast<uint32_t>(user->streaming[7]) << 24;
}

extern "C" {
extern BLT_USER_MASTER BLTUserMaster;

/* Every slot free: handle and store index 0xFFFF, the phone-book anchor "0". */
void BLT_PUM_User_ResetTab(void);
/* A slot for the address or null, and its name (null or empty: not yet known). */
void BLT_PUM_User_Init(BltUser *user, const uint8_t *bdAddr, const char *name);
/* The slot of the address (a given name replaces its name), else a free slot, else an inactive
 * one, initialised; 0xFFFF when all are active. */
uint16_t BLT_PUM_User_FindAdd(const uint8_t *bdAddr, const char *name);
/* The slot of the address, 0xFFFF for none. */
uint16_t BLT_PUM_User_Find(const uint8_t *bdAddr);
/* Clears the name and gives the user that one (at most 63 bytes): name state 3. */
void BLT_PUM_User_GiveName(BltUser *user, const char *name);
/* The RAM user a message names by its parameter, or null. */
BltUser *BLT_PUM_ParamUser(uint32_t param);
/* The same; null, with a warning, for none. */
BltUser *BLT_PUM_EventUser(uint32_t param);
/* The stored index of the slot's user; 0xFFFFFFFF for -1. */
uint32_t BLT_PUM_User_GetFlashUser(int32_t slot);
/* The open stored record of the address, or null; the caller closes it. */
OBJ_HANDLE BLT_PUM_Find_User_By_BDAdd(const uint8_t *bdAddr);
/* Clears the identification of every stored user, in storage and in RAM. */
void BLT_PUM_SetAllUsersNotIdentified(void);
/* Bit n of the user's LMP features is bit n%8 of byte n/8. */
uint32_t BLT_PUM_HasLMPFeature(const BltUser *user, uint32_t bit);
/* 1 when the RAM user of that address has that LMP feature bit (0 to 63). */
uint32_t BLT_PUM_HasLMPFeatureByBdAddr(const uint8_t *address, uint32_t bit);
uint32_t BLT_PUM_IsLMPFeaturesAvailableByBdAddr(const uint8_t *address);
/* The RAM user's, else its stored record's, else BTH_IOCAPA_UNKNOWN. */
uint8_t BLT_PUM_GetRemoteSimplePairingIOcapability(const uint8_t *address);
/* Bit command of command set 1 of the user's phone record; 0 for a null user or 16 on. */
uint32_t BLT_PUM_User_IsATCmdSupported(const BltUser *user, uint32_t command);

void BLT_DevMgt_Init(BLT_DevMgt *record);
void BLT_DevMgt_FullSet(BLT_DevMgt *record, uint8_t devClass, uint8_t method, uint32_t set,
                        uint8_t value);
void BLT_DevMgt_ChangeMethod(BLT_DevMgt *record, uint8_t method);
void BLT_SyncMgt_InitAnchor(uint8_t *pbServer);
void BLT_SyncMgt_InitDevice(uint8_t *pbServer);

/* Copies a stored record into a RAM user; name, PIN and short code end terminated inside their
 * fields whatever the record holds. */
void BLT_PUM_User_CopyFromFlash(BltUser *user, const BLM_USER_FLASH_RECORD *record);
/* The same copy without its log, for a look into a record. */
void BLT_PUM_User_ReadRecord(BltUser *user, const BLM_USER_FLASH_RECORD *record);
/* Stores the user (replace 0: a new record at the first free index; 1: the record of its
 * address): 1, or 0 with MFLASH_EVT_MEM_FULL announced and the user's stop posted. */
uint32_t BLT_PUM_User_FlashStore(BltUser *user, uint32_t replace);
}
