/* SDP's lower edge: every call SDP makes into L2CAP's BR/EDR channels, the user table, the
 * connection manager, the RFCOMM hidden channel, the EIR writer and the timers goes through
 * one table, so that tests can feed the engine PDUs and record what it sends. The stack's own
 * table asks the user table through the user manager's record and the hidden channel through
 * the connection API's (bt_sdp_hidden_channel.h). */
#pragma once

#include <stdint.h>

#include "ozl/sup_timer.h"

/* Bytes of room L2CAP's write takes before the data it copies. */
#define BTS_WRITE_HEADROOM 10u

typedef struct BtS_Lower {
    /* L2CAP: channel index 0..7, or 255 when none can be opened; the result comes later
     * through the settings' opening-result callback. */
    uint8_t (*forceConnect)(const uint8_t *address, uint16_t psm, const void *settings);
    void (*disconnect)(uint8_t channel);
    /* 0 sent, 1 queue full, 2 bad channel; the data starts BTS_WRITE_HEADROOM bytes after frame. */
    uint32_t (*write)(uint8_t channel, uint16_t length, uint8_t *frame);
    uint32_t (*readyToSend)(uint8_t channel);
    /* The buffer the channel's next SDU goes to. */
    void (*read)(uint8_t channel, uint16_t maximum, uint8_t *buffer);
    uint16_t (*outMtu)(uint8_t channel);
    /* 0 when this side opened the channel. */
    uint16_t (*role)(uint8_t channel);
    const uint8_t *(*peerAddress)(uint8_t channel);
    /* The user table. */
    uint16_t (*userFromAddress)(const uint8_t *address);
    const uint8_t *(*userAddress)(uint16_t user);
    uint32_t (*userIsStarted)(uint16_t user);
    uint16_t (*userLoad)(const uint8_t *address);
    uint32_t (*userIsPairing)(uint16_t user);
    uint32_t (*userIsBeingStopped)(uint16_t user);
    /* Connection manager: enable 0 keeps the link out of sniff mode for SDP's bit. */
    void (*sniffMode)(const uint8_t *address, uint32_t enable, uint32_t mask);
    uint32_t (*stackStopping)(void);
    /* RFCOMM's hidden server channel. */
    uint32_t (*reserveHiddenScn)(uint8_t channel);
    uint32_t (*freeHiddenScn)(uint8_t channel);
    uint16_t (*allocHiddenScn)(void);
    void (*writeEir)(void);
    /* One-shot timers on the K7 thread: the id, or -1 when none could be armed. */
    int32_t (*setTimer)(sup_timer_callback callback, uint32_t delayMs, uint32_t param);
    void (*clearTimer)(int32_t id);
} BtS_Lower;

extern "C" {
/* The table in use. */
const BtS_Lower *BtS_GetLower(void);
/* Replaces it; null puts the stack's own calls back. */
void BtS_SetLower(const BtS_Lower *lower);
}
