// L2CAP's record in force, and the idle one.
#include "bt_hci_link_events.h"

#include "azurn_record.h"

// The answers are neutral for a caller: binding a link reports 0, no success, and a highest level
// of 0 with a lowest of 3 is what a search over no services would give.
extern "C" const BTH_LINK_EVENTS BtH_IdleLinkEvents = {
    .updateConn = [](void *) { return 0u; },
    .connectInd = [](void *) {},
    .connectCfm = [](void *, uint32_t) {},
    .disconnectInd = [](const uint8_t *, uint32_t) {},
    .receive = [](BLM_BUF *, uint16_t, uint8_t, uint8_t) {},
    .securityCfm = [](BtHConnRec *, uint32_t) {},
    .maxSecurityLevel = []() -> uint8_t { return 0; },
    .minSecurityLevel = []() -> uint8_t { return 3; },
    .senderEvent = [](uint32_t) {},
};

AZURN_RECORD_CALLS(BTH_LINK_EVENTS, BtH_RegisterLinkEvents, BtH_LinkEvents, BtH_IdleLinkEvents)
