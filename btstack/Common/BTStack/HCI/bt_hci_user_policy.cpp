// The user manager's record in force.
#include "bt_hci_user_policy.h"

#include <atomic>

namespace
{
std::atomic<const BTH_USER_POLICY *> in_force{nullptr};
} // namespace

extern "C" {

void BtH_RegisterUserPolicy(const BTH_USER_POLICY *policy)
{
    in_force.store(policy, std::memory_order_release);
}

const BTH_USER_POLICY *BtH_UserPolicy(void)
{
    return in_force.load(std::memory_order_acquire);
}
}
