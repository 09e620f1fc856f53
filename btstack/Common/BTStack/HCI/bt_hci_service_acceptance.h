/* The user manager's decision on a peer's incoming service, which L2CAP and OBEX ask before
 * they accept one, and the services' names for the logs. The user manager registers the
 * record at the stack's start; before, the idle record decides nothing, as given beside each
 * member. */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BTH_SERVICE_ACCEPTANCE {
    /* Decides on an incoming service of serviceClass for the user: 1, the answer comes back to
     * lowLayerRef's layer later (idle: 0, nobody decides). */
    uint32_t (*accept)(uint32_t serviceClass, uint32_t user, uint8_t lowLayerRef);
    /* The layer that asked closed first (idle: nothing). */
    void (*cancel)(uint16_t user, uint32_t serviceClass);
    /* The name of a service class for the logs, "UNKNOWN" for an unknown one (idle: ""). */
    const char *(*name)(uint32_t serviceClass);
} BTH_SERVICE_ACCEPTANCE;

void BtH_RegisterServiceAcceptance(const BTH_SERVICE_ACCEPTANCE *acceptance); /* NULL removes */
/* In force; BtH_IdleServiceAcceptance when none is. */
const BTH_SERVICE_ACCEPTANCE *BtH_ServiceAcceptance(void);
extern const BTH_SERVICE_ACCEPTANCE BtH_IdleServiceAcceptance;
}
