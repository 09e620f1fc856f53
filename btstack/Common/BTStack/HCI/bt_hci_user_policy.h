/* What the layers below the user manager (HCI, L2CAP, the LE host, SDP, RFCOMM, ATT, OBEX) ask
 * of it: its users by address, the pairing and role-switch settings, the peers' features, the
 * release of idle links, the acceptance of incoming services and their names, and the
 * applications' notifications. The user manager registers the record at the stack's start;
 * with none registered each caller takes the answer of an idle user manager, given per member. */
#pragma once

#include <stdint.h>

#define BTH_NO_USER 0xFFFFu

extern "C" {

typedef struct BTH_USER_POLICY {
    /* The user of that address; BTH_NO_USER for none, a null or an all-zero address. */
    uint16_t (*userFromAddress)(const uint8_t *address);
    /* The RAM user's address; null for none. */
    const uint8_t *(*addressOf)(uint16_t user);
    /* 1 when the user has a stored record (0: none). */
    uint32_t (*isBonded)(uint16_t user);
    /* 1 when the user's link is up (0: none). */
    uint32_t (*isConnected)(uint16_t user);
    /* 1 while the user pairs (0: none). */
    uint32_t (*isPairing)(uint16_t user);
    /* 1 while the user's services are being stopped (0: none). */
    uint32_t (*isBeingStopped)(uint16_t user);
    /* The RAM user's state; 0xFFFF for none (none: 0xFFFF). */
    uint16_t (*state)(uint16_t user);
    /* Copies the user's name into buffer; its length (0: none). */
    uint16_t (*deviceName)(uint16_t user, char *buffer, uint32_t size);
    /* 1 when the user has a RAM record (0: none). */
    uint32_t (*hasRamUser)(uint16_t user);
    /* Marks the RAM user's link as being closed on request (none: nothing). */
    void (*markDisconnectRequested)(uint16_t user);
    /* The RAM user's reasons to keep sniff mode off; null for none. */
    uint32_t *(*sniffDisableBits)(uint16_t user);
    /* Copies the user's address into address (6 bytes); 1, 0 for an unknown user (none: 0). */
    uint32_t (*copyAddress)(uint16_t user, uint8_t *address);
    /* 1 once the user is started (none: 0). */
    uint32_t (*isStarted)(uint16_t user);
    /* The RAM user of that address, loaded from its stored record when it has one; BTH_NO_USER
     * when no slot is free (none: BTH_NO_USER). */
    uint16_t (*load)(const uint8_t *address);

    /* The local Simple Pairing IO capability, 0 to 3 (none: 1, DisplayYesNo). */
    uint8_t (*localIoCapability)(void);
    /* The peer's, known from its user; 255 when unknown (none: 255). */
    uint8_t (*remoteIoCapability)(const uint8_t *address);
    /* 1 when the peer of that address has that LMP feature bit, 0 to 63 (none: 0). */
    uint32_t (*hasLmpFeature)(const uint8_t *address, uint32_t bit);
    /* The automatic role-switch setting (none: 0). */
    uint32_t (*autoRoleSwitchState)(void);
    /* 1 unless the role-switch policy is forbidden (none: 1). */
    uint32_t (*isRoleSwitchPolicyAllowed)(void);

    /* (Re)arms the release of the user's idle link after delayMs; cancels it (none: nothing). */
    void (*setReleaseTimer)(uint16_t user, uint64_t delayMs);
    void (*clearReleaseTimer)(uint16_t user);

    /* Decides on an incoming service of serviceClass for the user; the answer comes back to
     * lowLayerRef's layer (none: the request stays unanswered). */
    void (*acceptService)(uint32_t serviceClass, uint32_t user, uint8_t lowLayerRef);
    /* The layer that asked closed first (none: nothing). */
    void (*cancelService)(uint16_t user, uint32_t serviceClass);
    /* The name of a service class for the logs, "UNKNOWN" for an unknown one (none: null). */
    const char *(*serviceName)(uint32_t serviceClass);

    /* Tells the applications (none: nobody hears). */
    void (*notify)(uint32_t msgId, uintptr_t param);
} BTH_USER_POLICY;

void BtH_RegisterUserPolicy(const BTH_USER_POLICY *policy); /* NULL removes */
const BTH_USER_POLICY *BtH_UserPolicy(void);                /* in force, NULL if none */
}
