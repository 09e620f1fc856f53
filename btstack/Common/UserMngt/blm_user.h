/* The user manager's users, as storage and device identification reach them. */
#pragma once

#include <stdint.h>

#define BLM_USER_INVALID_HANDLE 0xFFFFu
#define BLM_USER_PNP_PAIRS 9u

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

extern "C" {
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
/* The PIN text and the numeric comparison or passkey value of the user's pairing. */
void BLM_USER_SetPinCode(uint16_t userHandle, const char *pin);
void BLM_USER_SetPairingNumericValue(uint16_t userHandle, uint32_t value);
/* Clears the identification of every stored user, in storage and in memory. */
void BLT_PUM_SetAllUsersNotIdentified(void);
}
