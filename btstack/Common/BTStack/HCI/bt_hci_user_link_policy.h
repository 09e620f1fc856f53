/* The user manager's policy on the links of its users that HCI and L2CAP follow: role switches
 * and the release of idle links. The user manager registers the record at the stack's start;
 * before, the idle record answers as given beside each member. */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BTH_USER_LINK_POLICY {
    /* The automatic role-switch setting (idle: 0). */
    uint32_t (*autoRoleSwitchState)(void);
    /* 1 unless the role-switch policy is forbidden (idle: 1). */
    uint32_t (*isRoleSwitchPolicyAllowed)(void);
    /* (Re)arms the release of the user's idle link after delayMs; cancels it (idle: nothing). */
    void (*setReleaseTimer)(uint16_t user, uint64_t delayMs);
    void (*clearReleaseTimer)(uint16_t user);
} BTH_USER_LINK_POLICY;

void BtH_RegisterUserLinkPolicy(const BTH_USER_LINK_POLICY *policy); /* NULL removes */
/* In force; BtH_IdleUserLinkPolicy when none is. */
const BTH_USER_LINK_POLICY *BtH_UserLinkPolicy(void);
extern const BTH_USER_LINK_POLICY BtH_IdleUserLinkPolicy;
}
