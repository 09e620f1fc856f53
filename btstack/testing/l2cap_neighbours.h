// The answers of the layers around L2CAP, for the tests that stand in for them (RFCOMM's and
// SDP's security answers through the records below, the LE Security Manager, the user
// manager's stopping users); their fakes record each call as "<name> <values>".
#pragma once

#include "bt_l2cap_forbidden_services.h"
#include "bt_l2cap_ul_security.h"

#include <cstdint>

namespace azurn_testing
{

struct L2capNeighbours {
    uint32_t beingStopped = 0;     // the user manager's isBeingStopped
    uint16_t userState = 3;        // the user manager's state
    uint8_t rfcommLevel = 2;       // RFCOMM's record: requiredLevel
    uint8_t rfcommAuth = 3;        // authenticationRequirements
    uint8_t rfcommMax = 2;         // maxRequiredLevel
    uint8_t rfcommMin = 1;         // minRequiredLevel
    uint32_t forbiddenService = 0; // the service identifier SDP's record finds (0: none)
    uint8_t leLevel = 1;           // BLE_SM_GetSecurityLevel
    uint32_t leEncryptInfo = 0;    // BLE_SM_HasEncryptInfo
    uint32_t leKeyKnown = 1;       // BLE_SM_GetKeySize succeeds
    uint8_t leKeySize = 16;
    uint32_t leImproveSecurity = 0; // BLE_SM_ImproveSecurityLevel
};

// Every answer back to its default with a default-constructed record.
void set_l2cap_neighbours(const L2capNeighbours &answers);
const L2capNeighbours &l2cap_neighbours();

// Records that answer as set: RFCOMM's security and SDP's hidden services (one service
// identifier, by its four words).
extern const BTL_UL_SECURITY kNeighbourUlSecurity;
extern const BTL_FORBIDDEN_SERVICES kNeighbourForbiddenServices;

} // namespace azurn_testing
