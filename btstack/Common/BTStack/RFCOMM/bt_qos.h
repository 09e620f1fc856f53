/* Link statistics of the BR/EDR traffic (ACL links, L2CAP channels, RFCOMM DLCs), one trace
 * line per active one each second, and the senders' brakes for an audio stream's air time:
 * RFCOMM frames held while the slot use is high, delayed credit grants, L2CAP pacing.
 * HCI and L2CAP hand the block of their own record; its layout is this layer's. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

struct BtL_QOS;

#define BT_QOS_HISTORY 4u
#define BT_QOS_ACL_RING 10u
#define BT_QOS_CREDIT_RING 4u
#define BT_QOS_RFCOMM_HOLD_MS 30u
#define BT_QOS_L2CAP_PACING_MS 10u

struct Bt_QOS_RFCOMM;
/* (pending length, block): 1 send now, 0 hold. */
typedef uint32_t (*Bt_QOS_RFCOMM_Hook)(uint32_t length, struct Bt_QOS_RFCOMM *block);

/* A DLC's counters and delayed send. */
typedef struct Bt_QOS_RFCOMM {
    uint32_t outRate;
    uint32_t outRatePrev[BT_QOS_HISTORY];
    uint32_t inRate;
    uint32_t inRatePrev[BT_QOS_HISTORY];
    uint32_t received;
    uint32_t sent;
    uint32_t holdDelay;
    uint64_t holdUntil;
    Bt_QOS_RFCOMM_Hook hook;
} Bt_QOS_RFCOMM;

/* An ACL link's in-flight ring and counters. */
typedef struct Bt_QOS_ACL {
    uint32_t sizes[BT_QOS_ACL_RING];
    uint64_t sendTimes[BT_QOS_ACL_RING];
    uint32_t count;
    uint32_t first;
    uint32_t outRate;
    uint32_t outRatePrev[BT_QOS_HISTORY];
    uint32_t inRate;
    uint32_t inRatePrev[BT_QOS_HISTORY];
    uint32_t minLatency;
    uint32_t maxLatency;
    uint32_t latencySum;
    uint32_t completed;
    uint32_t received;
    uint32_t sent;
    uint32_t flushed;
} Bt_QOS_ACL;

struct Bt_QOS_L2CAP;
typedef uint32_t (*Bt_QOS_L2CAP_Hook)(uint32_t context, struct Bt_QOS_L2CAP *block);

/* An L2CAP channel's counters and pacing. */
typedef struct Bt_QOS_L2CAP {
    uint32_t outRate;
    uint32_t outRatePrev[BT_QOS_HISTORY];
    uint32_t inRate;
    uint32_t inRatePrev[BT_QOS_HISTORY];
    uint32_t received;
    uint32_t sent;
    int64_t avgDelay;
    int64_t avgDelayPrev[BT_QOS_HISTORY];
    int64_t delaySum;
    int64_t maxDelay;
    int64_t avgJitter;
    int64_t avgJitterPrev[BT_QOS_HISTORY];
    int64_t prevStamp;
    int64_t jitterSum;
    int64_t maxJitter;
    uint32_t buffers;
    uint32_t pacingDelay;
    Bt_QOS_L2CAP_Hook hook;
} Bt_QOS_L2CAP;

/* The global slot accounting. */
typedef struct Bt_QOS_Data {
    uint8_t maxSlot;
    uint16_t slotCounter;
    uint64_t windowStart;
    uint8_t streaming;
} Bt_QOS_Data;

/* One delayed credit grant; due 0 = empty. */
typedef struct Bt_QOS_Credit {
    uint16_t session;
    uint16_t dlci;
    uint16_t credits;
    uint64_t due;
} Bt_QOS_Credit;

typedef struct Bt_QOS_CreditRing {
    Bt_QOS_Credit entries[BT_QOS_CREDIT_RING];
    uint32_t first;
    uint32_t count;
} Bt_QOS_CreditRing;

extern "C" {
extern Bt_QOS_Data qosData;
extern Bt_QOS_CreditRing Bt_QOS_RFCOMM_Credits;

void Bt_QOS_Init(void);
void Bt_QOS_Stop(void);
void Bt_QOS_SetMaxSlot(uint8_t slots);
void Bt_QOS_SetStreamingPresent(uint8_t flag);

/* Fed by HCI with the qos field of its link record. */
void Bt_QOS_ACL_send(void *qos, uint32_t length);
void Bt_QOS_ACL_receive(void *qos, uint32_t length);
void Bt_QOS_completed_packet(void *qos, uint16_t count);
void Bt_QOS_flushed_packet(void *qos);
/* Fed by L2CAP with the qos field of its channel record (a link's block counts nothing). */
void Bt_QOS_L2CAP_send(struct BtL_QOS *qos, uint32_t bytes);
void Bt_QOS_L2CAP_receive(struct BtL_QOS *qos, BLM_BUF *buf);
/* Fed by RFCOMM. */
void Bt_QOS_RFCOMM_send(Bt_QOS_RFCOMM *block, uint32_t bytes);
void Bt_QOS_RFCOMM_receive(Bt_QOS_RFCOMM *block, uint32_t bytes);

/* Delayed send. */
uint32_t Bt_QOS_RFCOMM_Setup(uint16_t session, uint16_t slot, uint16_t ulIdx, uint32_t reserved1,
                             uint32_t reserved2, uint32_t enable, uint8_t noDelay);
uint32_t Bt_QOS_RFCOMM_Open(const uint8_t *address, uint8_t channel, uint16_t ulIdx,
                            uint32_t secLevel, uint32_t reserved1, uint32_t reserved2,
                            uint32_t enable, uint8_t noDelay);
uint32_t Bt_QOS_RFCOMM_tarpit(uint32_t length, Bt_QOS_RFCOMM *block);
uint32_t Bt_QOS_L2CAP_Setup(uint8_t channel, uint32_t reserved1, uint32_t reserved2,
                            uint32_t reserved3, uint32_t enable, uint8_t noDelay);
uint32_t Bt_QOS_L2CAP_tarpit(uint32_t context, Bt_QOS_L2CAP *block);

/* Delayed credits. */
uint32_t Bt_QOS_RFCOMM_uih_credit(uint16_t session, uint8_t dlci, uint8_t credits);
void Bt_QOS_RFCOMM_register_credit(uint16_t session, uint8_t dlci, uint8_t credits,
                                   uint32_t reserved, uint64_t due);
void Bt_QOS_RFCOMM_send_credits(uint32_t msgId, uint32_t param);

/* Statistics. */
void Bt_QOS_compute_stats(uint32_t msgId, uint32_t param);
}
