/* The link statistics L2CAP feeds as its channels' traffic goes: the statistics layer registers
 * one record at the stack's start, and L2CAP calls through the record in force (idle: nothing
 * is counted). Each channel's block is the qos field of its L2CAP record. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

struct BtL_QOS;

extern "C" {

typedef struct BTL_QOS_EVENTS {
    /* (channel's block, bytes) a frame or an SDU sent on the channel. */
    void (*send)(struct BtL_QOS *qos, uint32_t bytes);
    /* (channel's block, chain) a frame received on the channel; the chain stays the caller's. */
    void (*receive)(struct BtL_QOS *qos, BLM_BUF *buf);
} BTL_QOS_EVENTS;

void BtL_RegisterQosEvents(const BTL_QOS_EVENTS *events); /* NULL removes */
/* In force; BtL_IdleQosEvents when none is. */
const BTL_QOS_EVENTS *BtL_QosEvents(void);
extern const BTL_QOS_EVENTS BtL_IdleQosEvents;
/* The traffic to the record in force. */
void BtL_QosSend(struct BtL_QOS *qos, uint32_t bytes);
void BtL_QosReceive(struct BtL_QOS *qos, BLM_BUF *buf);
}
