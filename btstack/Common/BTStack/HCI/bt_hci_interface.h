/* The connection manager between the HCI core and the user management: connection requests
 * that wait for the HCI layer, ACL retries after a page time-out, power-mode requests, sniff
 * permission, the friendly name, the default inquiry callbacks and the notifications that
 * turn HCI events into stack messages. */
#pragma once

#include <stdint.h>

#include "bt_hci_eir.h"

#define BTK_LOCAL_NAME_SIZE 64u
/* The sniff-forbidding bit of the audio links. */
#define BTK_SNIFF_BIT_AUDIO 0x8000u
/* Power modes. */
#define BTK_MODE_ACTIVE 0u
#define BTK_MODE_HOLD 1u
#define BTK_MODE_SNIFF 2u
#define BTK_MODE_PARK 3u
#define BTK_MODE_REQUESTS 10u
/* Free entry of the ACL retry table. */
#define BTH_ACL_TRIES_FREE 0xFFu

/* callback(user handle, mode event MBT_MODE_CMODE_*). */
typedef void (*BtK_ModeCb)(uint16_t user, uint32_t event);

typedef struct BtH_ACLTriesEntry {
    uint8_t count;
    uint8_t address[6];
} BtH_ACLTriesEntry;

extern "C" {
/* At most 63 characters and the terminating zero. */
extern char BtKLocalName[BTK_LOCAL_NAME_SIZE];
/* Device addresses waiting for a connection; all zero: free. */
extern uint8_t BtKDelayedConnTab[6][6];
extern BtH_ACLTriesEntry BtHACLTriesTab[6];
extern uint8_t BtKAuthenticationDisabled;

const char *BtK_CM_BBGetFriendlyName(void);
/* Keeps at most 63 characters of the name; none gives the built-in default the first time
 * only. Sent to the controller (name and extended inquiry response) when the layer is up. */
void BtK_CM_BBSetFriendlyName(const char *name);
/* Authentication on (1) or off (0), sent as Write Authentication Enable. */
void BtK_SM_EnableAuth(uint8_t enable);

/* Connects now when the HCI layer is free, else waits in the delayed table (also when the
 * link is still disconnecting). */
void BtK_CM_BBConnReq(const uint8_t *address);
/* The first waiting entry only: started when allowed, dropped once it has a link. */
void BtK_ConnectionDelayedStart(void);
void BtK_ConnectionDelayedInit(void);
void BtK_ConnectionDelayedTimerEraseEntry(uint32_t index);
/* Page time-out (MBT_ACL_CONN_ERROR_NOTFOUND, address): 1 when a retry is armed 30 ms on, 0
 * when the retries are used up (entry freed). 0x1000002: frees the address's entry, or all
 * with none; 1. */
uint32_t BtH_ACLTries(uint32_t message, const uint8_t *address);
/* The retry timer (parameter: the entry): one more try, through the connection request. */
void BtH_ACLTriesTimerCb(uint32_t msg_id, uint32_t index);

/* The request pool, made once; registers the behaviours' sniff record (blm_did_links.h). */
void BtK_Init_ModeReqPool(void);
/* Asks the user's link for a power mode; the callback (may be null) gets the outcome, at once
 * or when the HCI layer reports it. */
void BtK_CM_BBSetConnMode(uint16_t user, uint32_t mode, BtK_ModeCb cb);
/* A mode result of the HCI layer: completes the user's requests for that mode (all of them
 * for an error) and replays the next one. */
void BtK_CM_BBConnModeCb(const uint8_t *address, uint32_t event);
/* Clears (enable 1) or sets protocol bits in the user's sniff mask; sniff is allowed on the
 * link only when no bit remains. */
void BtK_CM_EnableSniffMode(const uint8_t *address, uint8_t enable, uint32_t bits);
void BtK_CM_DisableSniffMode_Delayed_Cb(uint16_t user, uint32_t event);

/* Requests by user handle; a user without address or link ends them quietly. The disconnection,
 * the audio links and the role change bring the link to active mode first. */
void BtK_CM_BBDisconnReq(uint16_t user);
uint32_t BtK_CM_BBCheckConn(uint16_t user);
uint32_t BtK_CM_BB_IsPendingConn(uint16_t user);
void BtK_CM_BBAddAudioLink(uint16_t user, uint8_t escoAllowed);
/* As above with eSCO allowed, the master role asked for first. */
void BtK_CM_BBAddAudioLinkSpecificHFAG(uint16_t user);
void BtK_CM_BBRemoveAudioLink(uint16_t user);
void BtK_CM_DisableRoleSwitchInLinkPolicy(const uint8_t *address);
void BtK_CM_EnableRoleSwitchInLinkPolicy(const uint8_t *address);
/* 0 when queued or sent, 1 when it failed at once. */
uint32_t BtK_CM_BBRemNameReq(const uint8_t *address, uint8_t *nameBuffer, uint16_t nameSize);
void BtK_CM_Read_RemoteSupportedFeatures(uint16_t user);
void BtK_CM_Read_RemoteExtendedFeatures(uint16_t user, uint8_t page);
void BtK_CM_RoleDiscovery(uint16_t user);
/* The mode callbacks of the requests above. */
void BtK_CM_BBDisconnReq_Delayed_Cb(uint16_t user, uint32_t event);
void BtK_CM_BBAddAudioLink_Delayed_Cb(uint16_t user, uint32_t event);
void BtK_CM_BBCheckRoleBeforeOpenSco_Cb(uint16_t user, uint32_t event);
void BtK_CM_BBRemoveAudioLink_Delayed_Cb(uint16_t user, uint32_t event);

/* A stack message to the user management: the address's user handle as parameter, the value
 * without address, the HCI link index for a connection request or an unknown address. A
 * refused post is logged with the message id. */
void BtH_Notify(uint32_t message, const uint8_t *address, uint32_t value);
/* The same, delivered at once to the applications (65535 without user). */
void BtH_NotifySynchronous(uint32_t message, const uint8_t *address);
/* The HCI layer's connection events turned into stack messages. */
void BtK_BC_ConnEvtCb(const uint8_t *address, uint32_t message);

/* Fill the user management's discovery table. */
void BtH_InquiryDefault_Cb(uint32_t end, const uint8_t *address, uint32_t classOfDevice);
void BtH_ExtendedInquiryDefault_Cb(uint32_t status, const uint8_t *address, uint32_t classOfDevice,
                                   const BtH_EirName *name);
}
