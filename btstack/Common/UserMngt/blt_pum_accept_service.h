/* The accept-service manager: a layer that receives an incoming service connection (RFCOMM
 * channel, OBEX session, L2CAP channel) parks it here with its own reference; BPUM makes sure
 * the user's services are known, then answers the layer with accept or reject. */
#pragma once

#include <stdint.h>

/* Service key of notifications and commands: class in bits 0-7, user handle in bits 16-31. */
#define BLT_PUM_SERVICE_KEY(serviceClass, user)                                                    \
    ((serviceClass) | (static_cast<uint32_t>(user) << 16))
/* No parked reference. */
#define BLT_PUM_NO_LOW_LAYER_REF 255u

extern "C" {
/* The parked reference of each user and class, 255 for none. */
extern uint8_t cBLTPUMAcceptServiceLowLayerParam[8][31];

/* Every reference 255 (stack start). */
void BLT_PUM_AcceptServiceManagerInit(void);
/* Parks lowLayerRef for (class, user) and decides: at once, or after the user's discovery. */
void BLT_PUM_AcceptServiceMngr(uint32_t serviceClass, uint32_t userHandle, uint8_t lowLayerRef);
/* Answers the parked request of key: SUP_MSG_END accepts, SUP_MSG_TIMER_ONESHOT rejects. */
void BLT_PUM_AcceptServiceTimeOut(uint32_t decision, uint32_t key);
/* An application's answer (MBPUM_CMD_SERVICE_ACCEPTED 1, MBPUM_CMD_SERVICE_REJECTED 0). */
void BLT_PUM_AcceptServiceAnswer(uint32_t key, uint32_t accept);
/* Forgets the parked reference of (user, class). */
void BLT_PUM_ServiceManagerReset(uint16_t userHandle, uint32_t serviceClass);
/* Takes no action: nothing waits on the closing layers' side. */
void BLT_PUM_ServiceManagerCancel(uint16_t user, uint32_t service);
/* The name of a service class ("UNKNOWN" for none). */
const char *BLT_PUM_GetAzurnServiceString(uint32_t serviceClass);
}
