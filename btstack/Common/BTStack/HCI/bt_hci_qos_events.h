/* The link statistics HCI feeds as its ACL traffic goes: the statistics layer registers one
 * record at the stack's start, and HCI calls through the record in force (idle: nothing is
 * counted). Each link's block is the qos field of its HCI link record. */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BTH_QOS_EVENTS {
    /* (link's block, length) one ACL packet sent to the controller. */
    void (*aclSend)(void *qos, uint32_t length);
    /* (link's block, length) one ACL packet received from the controller. */
    void (*aclReceive)(void *qos, uint32_t length);
    /* (link's block, count) the controller completed that many of the link's packets. */
    void (*completedPacket)(void *qos, uint16_t count);
    /* (link's block) the controller flushed one of the link's packets. */
    void (*flushedPacket)(void *qos);
    /* (slots) the controller's maximum number of slots per packet. */
    void (*setMaxSlot)(uint8_t slots);
} BTH_QOS_EVENTS;

void BtH_RegisterQosEvents(const BTH_QOS_EVENTS *events); /* NULL removes */
/* In force; BtH_IdleQosEvents when none is. */
const BTH_QOS_EVENTS *BtH_QosEvents(void);
extern const BTH_QOS_EVENTS BtH_IdleQosEvents;
}
