// What the HCI security and link handling asks of the user manager, and the security levels of
// the HCI tests' L2CAP record, as the HCI tests set them (linked with --wrap where the real call
// exists).
#include "bt_hci_security_layers.h"
#include "fake_layers.h"
#include "fake_pairing.h"

#include <mutex>
#include <string>

namespace
{
// A stack thread may still write these while the process exits: they outlive it.
std::mutex &lock = *new std::mutex;
azurn_testing::PairingAnswers &answers = *new azurn_testing::PairingAnswers;

azurn_testing::PairingAnswers current()
{
    std::lock_guard<std::mutex> guard(lock);
    return answers;
}
} // namespace

namespace azurn_testing
{

void set_pairing_answers(const PairingAnswers &a)
{
    std::lock_guard<std::mutex> guard(lock);
    answers = a;
}

void reset_pairing_answers()
{
    set_pairing_answers(PairingAnswers{});
}

PairingAnswers pairing_answers()
{
    return current();
}

} // namespace azurn_testing

extern "C" {

uint8_t __wrap_BLT_PUM_GetSimplePairingIOcapability(void)
{
    return current().localIoCapability;
}

uint8_t __wrap_BLT_PUM_GetRemoteSimplePairingIOcapability(const uint8_t *)
{
    return current().remoteIoCapability;
}

uint32_t __wrap_BLT_PUM_GetAutoRoleSwitchState(void)
{
    return current().autoRoleSwitch;
}
}
