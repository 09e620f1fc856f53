/* A RAM user of the user manager and its transfer to and from the paired-user record of the
 * object store. */
#pragma once

#include <stdint.h>

#include "blm_user_flash.h"

#define BLT_CMD_MAXNB 3u
#define BLT_COD_MAXNB 31u
#define BLT_USER_NAME_SIZE 64u
#define BLT_USER_PIN_SIZE 17u
#define BLT_USER_SHORT_CODE_SIZE 9u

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
    uint8_t umFlag;
    uint8_t umStoredFlag; /* the user-management flag that is stored */
    uint32_t sniffDisableBits;
    uint32_t sdpStatus;
    uint16_t pnpInfo[9][2];
    uint8_t servicesDiscovered;
    uint8_t partialDone[BLT_COD_MAXNB];
    uint8_t mapSupported;
    uint8_t iapSupported;
    uint8_t pbapRepositories;
    uint8_t roleSwitch[2];
    uint8_t beingStopped;
    uint8_t aux;
    uint32_t atSmsSupported;
} BltUser;

extern "C" {
/* Copies a stored record into a RAM user; name, PIN and short code end terminated inside their
 * fields whatever the record holds. */
void BLT_PUM_User_CopyFromFlash(BltUser *user, const BLM_USER_FLASH_RECORD *record);
/* Stores the user (replace 0: a new record at the first free index; 1: the record of its
 * address): 1, or 0 with MFLASH_EVT_MEM_FULL announced and the user's stop posted. */
uint32_t BLT_PUM_User_FlashStore(BltUser *user, uint32_t replace);
}
