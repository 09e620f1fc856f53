/* Link policy of ACL links and the sniff manager: a per-link idle timer that, once the link has
 * been quiet for the idle time, allows sniff in the link policy and asks for sniff mode. */
#pragma once

#include <stdint.h>

#define BTH_POLICY_ROLE_SWITCH 0x0001u
#define BTH_POLICY_HOLD 0x0002u
#define BTH_POLICY_SNIFF 0x0004u
#define BTH_POLICY_PARK 0x0008u
/* The written policy of a link before any was written. */
#define BTH_POLICY_NONE_WRITTEN 0x000Fu

/* The Sniff Mode parameters (HCI units) and the idle time in milliseconds. */
typedef struct BtH_SniffParams {
    uint16_t maxInterval;
    uint16_t minInterval;
    uint16_t attempt;
    uint16_t timeout;
    uint16_t idleMs;
} BtH_SniffParams;

extern "C" {
extern BtH_SniffParams BtHSniffParams;

/* Write Link Policy Settings (0x080D); hold and park are never written. */
void BtH_WriteLinkPolicy(uint16_t handle, uint16_t policy);
/* Writes the policy of the device's established ACL link; then restarts the link's idle timer
 * when its sniff management is active. */
void BtH_LC_ChangeLinkPolicy(const uint8_t *address, uint16_t policy);

/* Ignored for a maximum interval of 0xFFFF; the minimum interval becomes the smaller of
 * 2 x (attempt + time-out) and the maximum. */
void BtH_Set_SniffMngtParameters(uint16_t attempt, uint16_t maxInterval, uint16_t timeout,
                                 uint16_t idleMs);
void BtH_ActivateSniffModeMngtEx(const uint8_t *address, uint8_t active);
void BtH_ActivateSniffModeMngt(const uint8_t *address);
void BtH_SetSniffAuthorized(const uint8_t *address, uint8_t authorised);

/* The idle timer of a link, one shot for the idle time. The data path calls
 * BtH_SniffIdleTraffic for every ACL packet of a link, which restarts it when sniff management
 * is active and sniff authorised; a changed policy restarts it too. Stopped when the link is
 * removed. The caller holds BtH_Lock or, on the send path, the link's HCI mutex. */
void BtH_SniffIdleTraffic(uint16_t index);
void BtH_StopSniffIdleTimer(uint16_t index);
/* The timer's callback (parameter: the link index) and what it runs. */
void BtH_Call_XtndTimer_CBack(uint32_t msg_id, uint32_t index);
void BtH_XtndTimer_CBack(uint16_t index);
}
