// What the HCI security and link handling asks of the user manager and L2CAP, as the HCI tests
// set it: L2CAP's answers linked with --wrap, the user manager's through user_policy_tap().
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

} // namespace

namespace azurn_testing
{

PairingAnswers pairing_answers()
{
    std::lock_guard<std::mutex> guard(lock);
    return answers;
}

void set_pairing_answers(const PairingAnswers &a)
{
    std::lock_guard<std::mutex> guard(lock);
    answers = a;
}

void reset_pairing_answers()
{
    set_pairing_answers(PairingAnswers{});
}

} // namespace azurn_testing

extern "C" {

uint8_t __wrap_BtL_GetMaxRequiredSecurityLevel(void)
{
    return azurn_testing::pairing_answers().maxServiceLevel;
}

uint8_t __wrap_BtL_GetMinRequiredSecurityLevel(void)
{
    return azurn_testing::pairing_answers().minServiceLevel;
}

void __wrap_BtL_LP_SecurityCfm(BtHConnRec *, uint32_t result)
{
    azurn_testing::record_layer_call("BtL_LP_SecurityCfm " + std::to_string(result));
}
}
