/* What device identification reads and writes of the stack's users: the user manager registers
 * one record at the stack's start, and the identification asks through the record in force.
 * With none registered there is no user: the per-user queries answer as for an unknown user,
 * and nothing is stored. */
#pragma once

#include <stdint.h>

struct BLM_DID_BEHAVIOR_T;
struct BLM_DID_DEVICE_T;

extern "C" {

typedef struct BLM_DID_USERS {
    /* (user handle) the behaviour the user was identified with; NULL for a user without RAM
     * record. */
    const struct BLM_DID_BEHAVIOR_T *(*behaviour)(uint16_t userHandle);
    /* (user handle) the user record's remote-feature flag byte; 0 without RAM record. */
    uint8_t (*remote_features)(uint16_t userHandle);
    /* (user handle, device entry) the user identified as that entry (BLM_DID_StoreBehavior): 1,
     * or 0 for a user without RAM record. */
    uint32_t (*identify)(uint16_t userHandle, const struct BLM_DID_DEVICE_T *device);
    /* (user handle, attribute id, value) one pair appended to the user's PnP information: its
     * index, or 0xFFFF when it is dropped (every pair in use, or no RAM record). */
    uint16_t (*add_pnp)(uint16_t userHandle, uint16_t attributeId, uint16_t value);
    /* (user handle) the user's PnP information cleared. */
    void (*clear_pnp)(uint16_t userHandle);
    /* () every stored user and its RAM record to be identified again. */
    void (*forget_identities)(void);
} BLM_DID_USERS;

void BLM_DID_RegisterUsers(const BLM_DID_USERS *users); /* NULL removes */
const BLM_DID_USERS *BLM_DID_Users(void);               /* in force, NULL if none */
}
