/* The user table: the stack's memory of remote BR/EDR devices. Handles 0 to 7 name the users;
 * up to three are live in RAM with their working state, up to five paired users are kept as
 * records in the object store. The table maps each handle to its RAM slot and its store index
 * and keeps the order in which the stored users last connected. */
#pragma once

#include <stdint.h>

#include "blm_user_flash.h"

#define BLM_USER_MAX_DEVICES 8u
#define BLM_USER_INVALID_HANDLE 0xFFFFu
#define BLM_USER_RAM_SLOTS 3u
#define BLM_USER_PNP_PAIRS 9u
/* Store indexes beside 0 to 4. */
#define BLM_USER_NOT_STORED 0xFFFFu
#define BLM_USER_NOT_AUTHENTICATED 0xFFFEu

struct BLM_DID_BEHAVIOR_T;

typedef struct BLM_USER_PNP_INFO {
    uint16_t attributeId; /* 0: free, ends the list */
    uint16_t value;
} BLM_USER_PNP_INFO;

/* The fields of the in-memory user that the lower layers touch. */
typedef struct BLM_USER_RAM {
    uint8_t disconnectRequested;
    uint8_t identified;
    uint16_t modelId;
    const struct BLM_DID_BEHAVIOR_T *behavior;
    uint8_t remoteFeatureFlags; /* bits 0 and 5 read by device identification */
    BLM_USER_PNP_INFO pnp[BLM_USER_PNP_PAIRS];
} BLM_USER_RAM;

/* The table item of one user handle. */
typedef struct BLM_USER_TAB_ITEM {
    uint16_t flashIndex; /* store index 0 to 4, 0xFFFE connected but not stored, 0xFFFF none */
    uint16_t ramIndex;   /* RAM slot 0 to 2, 0xFFFF none */
    uint8_t toDelete;    /* a handle being deleted is never handed out */
    uint8_t bdAddr[6];
} BLM_USER_TAB_ITEM;

/* One node of the recency list per handle; in the list while the user is stored. */
typedef struct BLM_USER_RECENCY_NODE {
    uint16_t handle;
    uint32_t counter;                   /* larger: more recent */
    struct BLM_USER_RECENCY_NODE *next; /* less recent */
    struct BLM_USER_RECENCY_NODE *prev; /* more recent */
} BLM_USER_RECENCY_NODE;

typedef struct BLM_USER_TAB {
    BLM_USER_TAB_ITEM item[BLM_USER_MAX_DEVICES];
    uint16_t countFlash;
    uint16_t countRam;
    BLM_USER_RECENCY_NODE nodes[BLM_USER_MAX_DEVICES];
    BLM_USER_RECENCY_NODE *head; /* most recently connected */
    BLM_USER_RECENCY_NODE *tail;
} BLM_USER_TAB;

extern "C" {
extern BLM_USER_TAB BLM_USER_Tab;

/* Builds the table from the store at the stack's start: records out of range (number 5 on,
 * rank 8 on) go with their user's folders, a second record of one rank goes. */
void BLM_USER_CreateTab(void);
/* Rebuilds the store side; the recency list stays. */
void BLM_USER_UpdateTabFlash(void);
void BLM_USER_UpdateNonAuthentifiedFlashIndex(uint16_t userHandle);
/* The stored rank of the address, else the lowest free handle, else 0xFFFF. */
uint16_t BLM_USER_AssignHandle(const uint8_t *bdAddr);
/* 0xFFFF for a handle of 8 on. */
uint16_t BLM_USER_GetRamIndex(uint16_t userHandle);
uint16_t BLM_USER_GetCountFlash(void);
uint16_t BLM_USER_GetCountRam(void);
/* The record's rank, 0xFFFF for none or a rank above 7. */
uint16_t BLM_USER_GetUserHandle(const BLM_USER_FLASH_RECORD *record);
uint16_t BLM_USER_GetUserHandleFromFlashIndex(uint16_t index);
/* The next stored handle after the given one, cyclic (the handle itself last), else 0xFFFF. */
uint16_t BLM_USER_GetNextRegDev(uint16_t userHandle);
/* Queues the deletion of a stored user's record: 1, or 0. */
uint32_t BLM_USER_DeleteUser(uint16_t userHandle);
/* The deletion job: the record goes with the controller's scan modes suspended, then BPUM
 * hears MBPUM_CMD_FINISH_DELETING_USER. */
void ME_BT_CM_DeleteUserPass(uint16_t userHandle);
void BLM_USER_SetToDelete(uint16_t userHandle, uint8_t flag);
uint32_t BLM_USER_IsBeingDeleted(uint16_t userHandle);

/* The recency list. A connection puts a stored user at the head with the head's counter + 1
 * (all renumbered 1..n in the store first when that counter is at its maximum). */
void BLM_USER_InsertConnectionCounter(uint16_t userHandle, uint32_t counter);
void BLM_USER_FreeConnectionCounter(uint16_t userHandle);
void BLM_USER_ComputeConnectionCounter(void);
void BLM_USER_UpdateConnectionCounterList(uint16_t userHandle);
/* 0xFFFF when there is none. */
uint16_t BLM_USER_GetMostRecentlyConnected(void);
uint16_t BLM_USER_GetLeastRecentlyConnected(void);
uint16_t BLM_USER_GetMoreRecentlyConnected(uint16_t userHandle);
uint16_t BLM_USER_GetLessRecentlyConnected(uint16_t userHandle);
/* Moves a user whose session ended behind the connected users that follow it: 1, or 0 when
 * it is not listed. */
uint32_t BLM_USER_UpdateTabOrder(uint16_t userHandle);

/* The loaded user, or null. */
BLM_USER_RAM *BLM_USER_GetRamUser(uint16_t userHandle);
/* The user whose address it is; 0xFFFF for none, a null or an all-zero address. */
uint16_t BLM_USER_GetUserFromBDAdd(const uint8_t *address);
/* 1 when the user has a stored record. */
uint32_t BLM_USER_IsBonded(uint16_t userHandle);
/* Store index 0 to 4 of the user's record, above 4 without one, 0xFFFF for a handle of 8 on. */
uint16_t BLM_USER_GetFlashIndex(uint16_t userHandle);
/* The slot the pair went to, 0xFFFF when full or the user is unknown. */
uint16_t BLM_USER_AddPNPInformation(uint16_t userHandle, uint16_t attributeId, uint16_t value);
void BLM_USER_ClearPNPInformation(uint16_t userHandle);
/* The loaded user's device address, or null. */
const uint8_t *BLM_USER_Get_BDAddr(uint16_t userHandle);
/* Copies the loaded user's 8 LMP feature bytes: 1, or 0 without a loaded user. */
uint32_t BLM_USER_GetLMPFeatures(uint16_t userHandle, uint8_t *features);
/* The name state (2 from the store), 0 with an emptied buffer. */
uint16_t BLM_USER_GetDeviceName(uint16_t userHandle, char *buffer, uint32_t size);
/* Every RAM slot free. */
void BLT_PUM_User_ResetTab(void);
/* The PIN text and the numeric comparison or passkey value of the user's pairing. */
void BLM_USER_SetPinCode(uint16_t userHandle, const char *pin);
void BLM_USER_SetPairingNumericValue(uint16_t userHandle, uint32_t value);
/* Clears the identification of every stored user, in storage and in memory. */
void BLT_PUM_SetAllUsersNotIdentified(void);
}
