// The answers of the layers around BR/EDR L2CAP, for the tests that tap them (HCI link security and
// timeouts, RFCOMM's and SDP's security answers, the LE Security Manager, the user manager's
// stopping users); their fakes record each call as "<name> <values>".
#pragma once

#include <cstdint>

namespace azurn_testing
{

struct L2capNeighbours {
    uint32_t secLevelOk = 1;        // BtH_IsSecLevelOKEx
    uint32_t beingStopped = 0;      // the user manager's isBeingStopped
    uint16_t userState = 3;         // the user manager's state
    uint8_t rfcommLevel = 2;        // BtR_API_GetRequiredSecLevel
    uint8_t rfcommAuth = 3;         // BtR_API_GetAuthenticationRequirements
    uint8_t rfcommMax = 2;          // BtR_API_GetMaxRequiredSecLevel
    uint8_t rfcommMin = 1;          // BtR_API_GetMinRequiredSecLevel
    uint32_t forbiddenService = 0;  // the service identifier SDP forbids (0: none)
    uint8_t leLevel = 1;            // BLE_SM_GetSecurityLevel
    uint32_t leEncryptInfo = 0;     // BLE_SM_HasEncryptInfo
    uint32_t leKeyKnown = 1;        // BLE_SM_GetKeySize succeeds
    uint8_t leKeySize = 16;
    uint32_t leImproveSecurity = 0; // BLE_SM_ImproveSecurityLevel
};

// Every answer back to its default with a default-constructed record.
void set_l2cap_neighbours(const L2capNeighbours &answers);
const L2capNeighbours &l2cap_neighbours();

} // namespace azurn_testing
