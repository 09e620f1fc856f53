// The Security Manager's view of an LE user's security as the GATT server and LE services tests
// set it (linked with --wrap); the L2CAP tests' recording LE host answers from the same values.
#include "BLE_SM.h"
#include "l2cap_neighbours.h"
#include "recorded_calls.h"

void azurn_testing::set_security_answers(const SecurityAnswers &answers)
{
    L2capNeighbours n = l2cap_neighbours();
    n.leLevel = static_cast<uint8_t>(answers.level);
    n.leKeyKnown = answers.keySize != 0 ? 1 : 0;
    n.leKeySize = static_cast<uint8_t>(answers.keySize);
    n.leEncryptInfo = answers.hasLtk;
    set_l2cap_neighbours(n);
}

extern "C" {

uint32_t __wrap_BLE_SM_GetSecurityLevel(uint16_t, uint32_t)
{
    return azurn_testing::l2cap_neighbours().leLevel;
}

uint32_t __wrap_BLE_SM_HasEncryptInfo(uint16_t)
{
    return azurn_testing::l2cap_neighbours().leEncryptInfo;
}

uint32_t __wrap_BLE_SM_GetKeySize(uint16_t, uint8_t *size)
{
    if (azurn_testing::l2cap_neighbours().leKeyKnown == 0 || size == nullptr)
        return 0;
    *size = azurn_testing::l2cap_neighbours().leKeySize;
    return 1;
}
}
