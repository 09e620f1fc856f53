/* What the layers below the user manager (HCI, L2CAP, the LE host, SDP, RFCOMM, ATT, OBEX) ask
 * of its users: who has an address, their records' state, and what is known of each peer. The
 * user manager registers the record at the stack's start; before, the idle record knows no
 * user, each member answering as given beside it. */
#pragma once

#include <stdint.h>

#define BTH_NO_USER 0xFFFFu

extern "C" {

typedef struct BTH_USERS {
    /* The user of that address; BTH_NO_USER for none, a null or an all-zero address (idle:
     * BTH_NO_USER). */
    uint16_t (*userFromAddress)(const uint8_t *address);
    /* The RAM user's address; null for none (idle: null). */
    const uint8_t *(*addressOf)(uint16_t user);
    /* 1 when the user has a stored record (idle: 0). */
    uint32_t (*isBonded)(uint16_t user);
    /* 1 when the user's link is up (idle: 0). */
    uint32_t (*isConnected)(uint16_t user);
    /* 1 while the user pairs (idle: 0). */
    uint32_t (*isPairing)(uint16_t user);
    /* 1 while the user's services are being stopped (idle: 0). */
    uint32_t (*isBeingStopped)(uint16_t user);
    /* The RAM user's state; 0xFFFF for none (idle: 0xFFFF). */
    uint16_t (*state)(uint16_t user);
    /* Copies the user's name into buffer; its length (idle: 0, the buffer untouched). */
    uint16_t (*deviceName)(uint16_t user, char *buffer, uint32_t size);
    /* 1 when the user has a RAM record (idle: 0). */
    uint32_t (*hasRamUser)(uint16_t user);
    /* Marks the RAM user's link as being closed on request (idle: nothing). */
    void (*markDisconnectRequested)(uint16_t user);
    /* The RAM user's reasons to keep sniff mode off; null for none (idle: null). */
    uint32_t *(*sniffDisableBits)(uint16_t user);
    /* Copies the user's address into address (6 bytes); 1, 0 for an unknown user (idle: 0). */
    uint32_t (*copyAddress)(uint16_t user, uint8_t *address);
    /* 1 once the user is started (idle: 0). */
    uint32_t (*isStarted)(uint16_t user);
    /* The RAM user of that address, loaded from its stored record when it has one; BTH_NO_USER
     * when no slot is free (idle: BTH_NO_USER). */
    uint16_t (*load)(const uint8_t *address);
    /* 1 when the peer of that address has that LMP feature bit, 0 to 63 (idle: 0). */
    uint32_t (*hasLmpFeature)(const uint8_t *address, uint32_t bit);
} BTH_USERS;

void BtH_RegisterUsers(const BTH_USERS *users); /* NULL removes */
/* In force; BtH_IdleUsers when none is. */
const BTH_USERS *BtH_Users(void);
extern const BTH_USERS BtH_IdleUsers;
}
