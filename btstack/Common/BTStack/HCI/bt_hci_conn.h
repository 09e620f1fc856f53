/* The link table: six records, one per ACL, SCO, eSCO, LE or AMP link; look-ups, allocation,
 * removal and the connection requests the upper layers make directly. */
#pragma once

#include <stdint.h>

#include "bt_hci_host.h"
#include "bt_hci_le_address.h"

#define BTH_MAX_CONN 6u
#define BTH_INVALID_IDX 0xFFFFu
#define BTH_CONN_FREE 0xFFFFu
#define BTH_CONN_PENDING 0xFFFEu
#define BTH_CONN_DISC 0xFFFDu

#define BTH_CTRLR_TYPE_80211 1u
#define BTH_CTRLR_TYPE_LE 3u
#define BTH_CTRLR_TYPE_NONE 255u

/* Link types. */
#define BTH_LINK_SCO 0u
#define BTH_LINK_ACL 1u
#define BTH_LINK_ESCO 2u
#define BTH_LINK_NONE 255u

/* Directions. */
#define BTH_DIR_LOCAL 0u
#define BTH_DIR_REMOTE 1u
#define BTH_DIR_DISCONNECTING 3u
#define BTH_DIR_UNKNOWN 5u

#define BTH_LINK_KEY_NONE 255u

#define BTH_ACL_PKT_TYPES_DEFAULT 0xCC18u
#define BTH_BROADCAST_HANDLE_TOP 0x0EFFu

/* The channel layer's statistics of a link (its layout is the channel layer's). */
typedef struct BtH_QOS {
    uint32_t words[8];
} BtH_QOS;

/* One-shot result callbacks kept in a record (cleared before they are called). */
typedef void (*BtH_ClockOffsetCb)(uint32_t success, uint16_t handle, uint16_t offset);
typedef void (*BtH_RoleSwitchCb)(uint32_t status, const uint8_t *address, uint32_t role,
                                 void *link);
typedef void (*BtH_ConnModeCb)(uint32_t success, const uint8_t *address, uint8_t mode,
                               uint16_t interval);
typedef void (*BtH_RoleDiscoveryCb)(uint32_t success, uint16_t handle, uint8_t role);
typedef void (*BtH_LinkQualityCb)(uint32_t success, const uint8_t *address, uint8_t quality);
typedef void (*BtH_RssiCb)(uint16_t handle, int8_t rssi);
typedef void (*BtH_AfhMapCb)(uint8_t status, const uint8_t *address, uint32_t afhOn,
                             const uint8_t *map);
typedef void (*BtH_ReadClockCb)(uint32_t success, uint16_t handle, uint32_t clock,
                                uint16_t accuracy);

typedef struct BtHConnRec {
    uint16_t ConnHnd;
    uint8_t bdAddr[6];
    uint8_t direction;
    uint8_t pbFlag;
    uint16_t pktsInFlight; /* changed only through blm_count.h, as the controller's counts */
    uint32_t type;
    /* BR/EDR */
    uint8_t unused;
    uint8_t linkType;
    uint8_t mode;
    uint8_t modeChangePending;
    BtHHostCtx *host;
    uint32_t classOfDevice;
    uint16_t aclPktTypes;
    uint16_t policyAllowed;
    uint16_t policyWritten;
    uint16_t sniffInterval;
    uint8_t sniffManagement;
    uint8_t sniffAuthorised;
    BtH_QOS qos;
    uint32_t role;
    uint8_t escoForbidden;
    uint8_t airCoding;
    uint8_t scoDisconnectRequested;
    uint8_t encrypted;
    uint16_t remoteSubversion;
    uint16_t remoteManufacturer;
    uint8_t remoteLmpVersion;
    uint8_t featuresPage;
    uint8_t remoteFeatures[8];
    uint8_t requiredLinkKeyType;
    uint8_t requiredSecLevel;
    uint8_t linkKeyType;
    uint8_t currentSecLevel;
    uint8_t authRequirements;
    uint8_t peerIoCapability;
    uint8_t peerOobFlag;
    uint8_t peerAuthRequirements;
    uint8_t aclSecState; /* 0 none, 1 authenticated, 2 encrypted */
    int32_t pairingTimer;
    uint8_t keyRefreshPending;
    uint8_t linkKey[16];
    uint8_t notifiedKeyType; /* as the controller reported it with the key */
    uint32_t numericValue;   /* of the Simple Pairing under way: compared or displayed */
    BtH_ClockOffsetCb clockOffsetCb;
    BtH_RoleSwitchCb roleSwitchCb;
    BtH_ConnModeCb connModeCb;
    BtH_RoleDiscoveryCb roleDiscoveryCb;
    BtH_LinkQualityCb linkQualityCb;
    BtH_RssiCb rssiCb;
    BtH_AfhMapCb afhMapCb;
    BtH_ReadClockCb readClockCb;
    uint8_t scoInProgress;
    uint8_t syncRetries; /* failed synchronous set-ups retried as SCO */
    /* LE */
    uint8_t leRole;
    uint8_t peerAddrType;
    uint16_t connInterval;
    uint16_t slaveLatency;
    uint16_t supervisionTimeout;
    uint8_t clockAccuracy;
    /* AMP: the physical link that carries the logical link. */
    uint16_t physLinkHandle;
} BtHConnRec;

extern "C" {
extern BtHConnRec BtHConn[BTH_MAX_CONN];
/* Entries allocated; -1 before the first start. */
extern int32_t BtHConnCount;
extern uint16_t BtHBroadcastActive;
extern uint16_t BtHBroadcastPiconet;

/* Every entry from the BR/EDR template, the count 0 (the start-up's step). */
void BtH_Init_ConnTable(void);

uint16_t BtH_Find_Link_IdxEx(const uint8_t *address, uint8_t linkType, uint32_t ctrlType);
uint16_t BtH_Find_Link_Idx(const uint8_t *address, uint8_t linkType);
BtHConnRec *BtH_Find_Link(const uint8_t *address, uint8_t linkType);
uint16_t BtH_Find(const uint8_t *address, uint8_t linkType, uint16_t handle);
uint16_t BtH_Find_Link_ConnHnd(uint16_t handle);
BtHConnRec *BtH_Find_Link_From_ConnHnd(uint16_t handle);
/* The first entry being set up on a controller other than BR/EDR on that physical link. */
uint16_t BtH_Find_PNDLink_ConnHnd(uint16_t physHandle);
uint16_t BtH_GetConnHandle(uint16_t index);
uint32_t BtH_GetCtrlrType(uint16_t index);
uint16_t BtH_GetConnIdxFromConn(const BtHConnRec *link);
const uint8_t *BtH_Get_Add_From_Idx(uint16_t index);
uint16_t BtH_GetDirectionFromIddx(uint16_t index);
uint32_t BtH_LP_IsConnInitiator(const uint8_t *address, uint8_t linkType);
uint32_t BtH_GetNbAclLink(void);
uint32_t BtH_GetNbSlaveConn(void);

uint16_t BtH_Alloc_Conn(const uint8_t *address, uint8_t linkType);
/* An established LE link (role 0 central, else peripheral) while the kernel layer is up;
 * 0xFFFF (logged) when one of that address or handle exists or the table is full. */
uint16_t BtH_Alloc_LE_Conn(const BLE_GAP_ADDRESS *peer, uint16_t handle, uint8_t role,
                           uint16_t interval, uint16_t latency, uint16_t timeout,
                           uint8_t clockAccuracy);
void BtH_Remove_Conn(uint16_t index);
void BtH_Disconnect_Conn(uint16_t index);
/* kind 1 active broadcast, 2 piconet broadcast. */
uint16_t BtH_Assign_BCConnHnd(uint32_t kind);

void BtH_LP_ConnectReqCancel(const uint8_t *address);
/* Create Connection Cancel for every BR/EDR ACL link being set up. */
void BtH_CancelAllACLPendingConn(void);
/* wantedRole 1 asks for master. */
void BtH_LP_ConnectRsp(const uint8_t *address, uint32_t accept, uint32_t wantedRole);
uint16_t BtH_LP_DisconnectReq(const uint8_t *address, uint32_t ctrlType, uint8_t linkType,
                              uint8_t reason);
/* HCI Disconnect of the LE link of the index, marked disconnecting; its completion reaches
 * BLE_GAP_DisconnectCb. */
void BtH_LP_BleDisconnectReq(uint16_t index, uint8_t reason);
/* The link's role byte, 0 when the local device is central (or the index is bad). */
uint8_t BtH_GetRole(uint16_t index);
void BtH_ReadConnectionAcceptTimeout(void);
void BtH_WriteConnectionAcceptTimeout(uint32_t milliseconds);
/* The same with the callback (null: none) that gets the command's status. */
void BtH_WriteConnAccTimeout(BtH_StatusCb cb, uint32_t milliseconds);
/* The connection failed: L2CAP told, the failure reported, the record removed. */
void BtH_ForceConnectionFailure(uint16_t index);
/* The link is dropped without a Disconnection Complete: pending callbacks fail, the upper
 * layers are told, the packets in flight go back to the controller's count, the record goes. */
void BtH_ForceDisconnectionComplete(uint16_t index);
/* An LE link whose Disconnection Complete never came, ended as a lost link is: the upper layers
 * told, the packets in flight given back, the record removed. 0 when the index holds no
 * established LE link. */
uint32_t BtH_LE_DropLink(uint16_t index);
/* Takes the link's clock-offset, role-switch and power-mode callbacks (under BtH_Lock) and
 * calls each as failed, outside the lock. */
void BtH_FailLinkCallbacks(uint16_t index);
/* Gives a gone link's packets in flight back (ACL or SCO counter, under the HCI mutex); the
 * text names the clamp when the link claims more than are counted. */
void BtH_ReturnLinkPackets(uint16_t index, const char *badCountText);
}
