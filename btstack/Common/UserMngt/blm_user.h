/* The user table: the stack's memory of remote BR/EDR devices. Handles 0 to 7 name the users;
 * up to three are live in RAM with their working state, up to five paired users are kept as
 * records in the object store. The table maps each handle to its RAM slot and its store index
 * and keeps the order in which the stored users last connected. */
#pragma once

#include <stdint.h>

#include "blm_user_flash.h"
#include "blt_pum_user.h"

#define BLM_USER_MAX_DEVICES 8u
/* Store indexes beside 0 to 4. */
#define BLM_USER_NOT_STORED 0xFFFFu
#define BLM_USER_NOT_AUTHENTICATED 0xFFFEu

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

/* Rebuilds the RAM side from the RAM users. */
void BLM_USER_UpdateTabRam(void);
/* The RAM user of an address, loaded from its stored record when there is one: its handle, or
 * 0xFFFF when no slot could be had. */
uint16_t BLM_USER_Load(const uint8_t *bdAddr);

/* The RAM user, or null. */
BltUser *BLM_USER_GetRamUser(uint16_t userHandle);
/* The RAM users in handle order; null after the last. */
BltUser *BLM_USER_GetFirstRamUser(void);
BltUser *BLM_USER_GetNextRamUser(const BltUser *user);
/* The user whose address it is; 0xFFFF for none, a null or an all-zero address. */
uint16_t BLM_USER_GetUserFromBDAdd(const uint8_t *address);
/* 1 when the user has a stored record. */
uint32_t BLM_USER_IsBonded(uint16_t userHandle);
/* Store index 0 to 4 of the user's record, above 4 without one, 0xFFFF for a handle of 8 on. */
uint16_t BLM_USER_GetFlashIndex(uint16_t userHandle);
/* Removes the user's stored record and its phone object; nothing for a handle of 0xFFFF. */
void user_delete(uint16_t userHandle);
uint32_t BLM_USER_IsStarted(uint16_t userHandle);
/* 1 when the user's device has an ACL link. */
uint32_t BLM_USER_IsConnected(uint16_t userHandle);
uint32_t BLM_USER_IsPairing(uint16_t userHandle);
/* 1 also for a user that is not in RAM. */
uint32_t BLM_USER_IsBeingStopped(uint16_t userHandle);

/* Read from the RAM user, else from the user's stored record (see each neutral answer). */
uint32_t BLM_USER_GetBDAddr(uint16_t userHandle, uint8_t *bdAddr);
uint32_t BLM_USER_GetLinkKey(uint16_t userHandle, uint8_t *linkKey);
/* The name state (2 from the store), 0 with an emptied buffer. */
uint16_t BLM_USER_GetDeviceName(uint16_t userHandle, char *buffer, uint32_t size);
/* kind 0 service classes, 1 major, 2 minor, 3 major * 256 + minor, 4 the whole class. */
uint32_t BLM_USER_GetClassOfDevice(uint16_t userHandle, uint32_t kind);
uint16_t BLM_USER_GetPinCodeSize(uint16_t userHandle);
uint32_t BLM_USER_AreServicesDiscovered(uint16_t userHandle);
uint32_t BLM_USER_GetPhoneClass(uint16_t userHandle);
uint32_t BLM_USER_GetPhoneMethod(uint16_t userHandle);
uint16_t BLM_USER_GetPhoneSupportedCommands(uint16_t userHandle, uint32_t set);
uint32_t BLM_USER_GetPBServerMethod(uint16_t userHandle);
uint32_t BLM_USER_GetPBServerCurrentMethod(uint16_t userHandle);
uint16_t BLM_USER_GetPBServerSupportedCommands(uint16_t userHandle, uint32_t set);
uint32_t BLM_USER_SupportsStreaming(uint16_t userHandle);
uint32_t BLM_USER_GetStreamingMethod(uint16_t userHandle);
uint32_t BLM_USER_SupportsBNEP(uint16_t userHandle);
uint32_t BLM_USER_GetBNEPMethod(uint16_t userHandle);
/* Services 6, 9, 12, 19 and 23 only. */
uint32_t BLM_USER_IsServiceSupported(uint16_t userHandle, uint32_t service);
uint32_t BLM_USER_IsMapSupported(uint16_t userHandle);
uint32_t BLM_USER_IsIAPSupported(uint16_t userHandle);
uint32_t BLM_USER_IsAtSmsSupported(uint16_t userHandle);
uint32_t BLM_USER_isIdentified(uint16_t userHandle);
const char *BLM_USER_GetDIDModelName(uint16_t userHandle);
uint16_t BLM_USER_GetDIDProductID(uint16_t userHandle);
uint16_t BLM_USER_GetDIDVendorID(uint16_t userHandle);
/* A BL_SECURITY_* level from the link key type and the PIN's length. */
uint32_t BLM_USER_GetSecurityLevel(uint16_t userHandle);
uint32_t BLM_USER_IsTelephonyBit(uint16_t userHandle);
uint32_t BLM_USER_IsAudioBit(uint16_t userHandle);
uint32_t BLM_USER_isAppleDevice(uint16_t userHandle);
/* Written into the RAM user, else into the stored record. */
void BLM_USER_SetMapSupported(uint16_t userHandle, uint8_t flag);
void BLM_USER_SetAtSmsSupported(uint16_t userHandle, uint32_t value);

/* RAM only; the neutral answer without RAM user in brackets. */
uint16_t BLM_USER_GetStatus(uint16_t userHandle);       /* 0xFFFF */
uint16_t BLM_USER_GetState(uint16_t userHandle);        /* 0xFFFF */
uint16_t BLM_USER_GetDisconnState(uint16_t userHandle); /* 0xFFFF */
/* Copies the 8 LMP feature bytes: 1, or 0. */
uint32_t BLM_USER_GetLMPFeatures(uint16_t userHandle, uint8_t *features);
uint32_t BLM_USER_HasLMPFeature(uint16_t userHandle, uint32_t bit);
uint32_t BLM_USER_GetTasksActive(uint16_t userHandle);    /* 0xFFFF; the low 32 bits */
uint32_t BLM_USER_GetSupportedTasks(uint16_t userHandle); /* 0xFFFF; the low 32 bits */
uint32_t BLM_USER_IsActiveTask(uint16_t userHandle, uint32_t task);
uint32_t BLM_USER_IsSupportedTask(uint16_t userHandle, uint32_t task);
uint16_t BLM_USER_GetLanguage(uint16_t userHandle);            /* 0xFFFF */
uint32_t BLM_USER_GetPairingNumericValue(uint16_t userHandle); /* 0xFFFFFFFF */
void BLM_USER_SetPairingNumericValue(uint16_t userHandle, uint32_t value);
/* At most 16 characters, terminated. */
void BLM_USER_SetPinCode(uint16_t userHandle, const char *pin);
uint32_t BLM_USER_GetSDPStatus(uint16_t userHandle);
uint32_t BLM_USER_GetPbapSupportedRepositories(uint16_t userHandle);
uint32_t *BLM_USER_GetSniffDisableBits(uint16_t userHandle);
const uint8_t *BLM_USER_Get_BDAddr(uint16_t userHandle);
uint32_t BLM_USER_minAVRCPis104(uint16_t userHandle);
uint32_t BLM_USER_IsMP3Avoided(uint16_t userHandle);
uint32_t BLM_USER_DoesCodNeedChangeForOPP(uint16_t userHandle);
uint32_t BLM_USER_GetCodNeededForOPP(uint16_t userHandle); /* 0xFFFFFFFF */
/* The slot the pair went to, 0xFFFF when full or the user is not in RAM. */
uint16_t BLM_USER_AddPNPInformation(uint16_t userHandle, uint16_t attributeId, uint16_t value);
void BLM_USER_ClearPNPInformation(uint16_t userHandle);
/* The most recent user with hands-free active, else with A2DP active, else the most recent. */
uint16_t BLM_USER_FindUserToDisconnect(void);
}
