/* The Security Manager: one slot per LE user, the local pairing configuration, the stored
 * pairing record and the security queries of L2CAP, ATT and GATT. */
#pragma once

#include <stdint.h>

#include "BLE_GAP.h"
#include "blm_buf.h"
#include "ozl/sup_mutex.h"

/* Internal to the stack: these short names must not clash with the relay's own symbols. */
#define BLE_SM_INTERNAL __attribute__((visibility("hidden")))

/* The stack's unspecified-error result of Security Manager operations. */
#define BLE_SM_ERR_UNSPECIFIED 8u
#define BLE_SM_MAX_SLOTS 10u
#define BLE_SM_NO_TIMER 0xFFFFFFFFu

/* Slot states (the names getStateName gives). */
#define BLE_SM_STATE_DISCONNECTED 0u
#define BLE_SM_STATE_CONNECTED 1u
#define BLE_SM_STATE_ENCRYPTING 2u
#define BLE_SM_STATE_SECURED 3u
#define BLE_SM_STATE_PAIRING_REQUEST 5u
#define BLE_SM_STATE_PAIRING_PROCESSING_PASSKEY 7u
#define BLE_SM_STATE_PAIRING_WAIT_MCONFIRM 8u
#define BLE_SM_STATE_PAIRING_MCONFIRM_RECEIVED 9u
#define BLE_SM_STATE_PAIRING_GENERATING_RAND 10u
#define BLE_SM_STATE_PAIRING_WAIT_SCONFIRM 11u
#define BLE_SM_STATE_PAIRING_WAIT_MRAND 12u
#define BLE_SM_STATE_PAIRING_WAIT_SRAND 13u
#define BLE_SM_STATE_PAIRING_ENCRYPT_WITH_STK 14u
#define BLE_SM_STATE_PAIRING_SC_WAITING_FOR_PUBLIC_KEY 15u
#define BLE_SM_STATE_PAIRING_SC_GENERATING_PUBLIC_KEY 16u
#define BLE_SM_STATE_PAIRING_SC_PROCESSING_PASSKEY 17u
#define BLE_SM_STATE_PAIRING_SC_GENERATING_RAND 18u
#define BLE_SM_STATE_PAIRING_SC_WAIT_CONFIRM 19u
#define BLE_SM_STATE_PAIRING_SC_CA_CONFIRM_RECEIVED 20u
#define BLE_SM_STATE_PAIRING_SC_WAIT_RANDOM 21u
#define BLE_SM_STATE_PAIRING_SC_WAIT_USER_CONFIRM 22u
#define BLE_SM_STATE_PAIRING_SC_WAIT_DHKEY_CHECK 23u
#define BLE_SM_STATE_PAIRING_SC_DHKEY_CHECK_RECEIVED 24u
#define BLE_SM_STATE_PAIRING_SC_ENCRYPT_WITH_LTK 25u
#define BLE_SM_STATE_PAIRING_WAITING_FOR_SLAVE_KEYS 27u
#define BLE_SM_STATE_PAIRING_WAITING_FOR_MASTER_KEYS 28u
#define BLE_SM_STATE_PAIRING_GENERATING_KEYS 29u
#define BLE_SM_STATE_COUNT 30u

/* Pairing methods. */
#define BLE_SM_JUST_WORKS 0u
#define BLE_SM_NUMERIC_COMPARISON 1u
#define BLE_SM_PASSKEY_ENTRY 2u
#define BLE_SM_OOB 3u

/* Keys bitmap of a key set. */
#define BLE_SM_KEY_LTK 0x01u
#define BLE_SM_KEY_EDIV_RAND 0x02u
#define BLE_SM_KEY_IRK 0x04u
#define BLE_SM_KEY_IDENTITY 0x08u
#define BLE_SM_KEY_CSRK 0x10u

/* The LE security of a link (BLE_SM_GetSecurityLevel): mode 1 levels 1 to 4, then mode 2
 * (data signing) levels 1 and 2; none for an unknown user. */
#define BLE_SM_LEVEL_NONE 0u
#define BLE_SM_MODE1_LEVEL1 1u /* no security */
#define BLE_SM_MODE1_LEVEL2 2u /* unauthenticated encryption */
#define BLE_SM_MODE1_LEVEL3 3u /* authenticated encryption */
#define BLE_SM_MODE1_LEVEL4 4u /* authenticated Secure Connections encryption */
#define BLE_SM_MODE2_LEVEL1 5u /* unauthenticated data signing */
#define BLE_SM_MODE2_LEVEL2 6u /* authenticated data signing */

/* Directions of BLE_SM_GetSecurityLevel: data the peer signs, data the local device signs. */
#define BLE_SM_DIRECTION_NONE 0u
#define BLE_SM_DIRECTION_PEER_SIGNS 1u
#define BLE_SM_DIRECTION_LOCAL_SIGNS 2u

extern "C" {
/* One side's keys, most significant byte first unless a field says otherwise. 76 bytes. */
typedef struct BLE_SM_KEY_SET {
    uint8_t ltk[16];
    uint8_t irk[16];
    uint8_t csrk[16];
    uint8_t rand[8];
    uint8_t ediv[2];             /* little-endian */
    uint8_t identityAddress[6];  /* least significant first */
    uint8_t identityAddressType; /* 0 public, 1 static random */
    uint8_t reserved1[3];
    uint8_t signCounter[4]; /* little-endian */
    uint8_t keys;           /* BLE_SM_KEY_* */
    uint8_t reserved2[3];
} BLE_SM_KEY_SET;
static_assert(sizeof(BLE_SM_KEY_SET) == 76, "a key set is 76 bytes");

/* The pairing record of an LE user, kept in its stored record. 156 bytes. */
typedef struct BLE_SM_PAIRING_INFO {
    BLE_SM_KEY_SET local;
    BLE_SM_KEY_SET peer;
    uint8_t authenticated;
    uint8_t secureConnections;
    uint8_t keySize;
    uint8_t reserved;
} BLE_SM_PAIRING_INFO;
static_assert(sizeof(BLE_SM_PAIRING_INFO) == 156, "the pairing record is 156 bytes");

/* One per LE user; slot i belongs to user 40 + i. Every field is read and written with the
 * (recursive) mutex held. */
typedef struct BLE_SM_SLOT {
    sup_mutex mutex;
    uint16_t userHandle; /* 0xFFFF: no connection */
    uint16_t connHandle;
    uint16_t connIdx;
    uint8_t initiator; /* 1 when the local device is the link's initiator */
    uint8_t linkIndex;
    BLE_GAP_ADDRESS peerAddress; /* as on HCI */
    uint32_t state;
    uint32_t randomPurpose;
    uint8_t encrypted;
    BLE_SM_PAIRING_INFO pairing;
    uint8_t receivedCheck[16];
    uint8_t localNonce[16];
    uint8_t peerNonce[16];
    uint8_t tk[16];
    uint8_t stk[16];            /* as handed to the controller */
    uint8_t pairingRequest[7];  /* the PDU as exchanged, code octet first */
    uint8_t pairingResponse[7]; /* same layout */
    uint8_t keySeed[32];
    uint8_t privateKey[32];
    uint8_t localPublicKey[64]; /* X then Y */
    uint8_t peerPublicKey[64];  /* X then Y */
    uint8_t dhKey[32];
    uint8_t macKey[16];
    uint8_t localR[16];
    uint8_t peerR[16];
    uint8_t z;
    uint32_t secureConnections;
    uint32_t method;
    uint32_t expectedKeys;
    uint8_t keypress;
    uint32_t passkey;
    uint8_t retried;
    uint8_t passkeyRound;
    uint32_t smpTimer;
} BLE_SM_SLOT;

/* The local pairing preferences, under their own recursive mutex. */
typedef struct BLE_SM_CONFIG {
    sup_mutex mutex;
    uint8_t irk[16];
    uint8_t ioCapability;
    uint8_t oob;
    uint8_t authReq;
    uint8_t masterKeyDistrib;
    uint8_t slaveKeyDistrib;
    uint8_t maxKeySize;
    uint8_t useDebugKey;
} BLE_SM_CONFIG;

extern uint32_t BLE_SM_MemModuleId;
/* Slot i belongs to user 40 + i. */
extern BLE_SM_SLOT BleSmSlots[BLE_SM_MAX_SLOTS];
extern BLE_SM_CONFIG BleSmConfig;

/* Life cycle and links. */
void BLE_SM_Init(void);
void BLE_SM_ConnectionCb(uint16_t userHandle, BLE_GAP_ADDRESS peer, uint16_t connHandle,
                         uint16_t connIdx, uint8_t initiator, const BLE_SM_PAIRING_INFO *stored);
void BLE_SM_DisconnectionCb(uint16_t connIdx);
/* 0, or 8 for a null record / a user without slot. */
uint32_t BLE_SM_ClearPairingStructure(BLE_SM_PAIRING_INFO *info);
uint32_t BLE_SM_ClearPairing(uint16_t userHandle);

/* Configuration. */
uint32_t BLE_SM_EnableMITM(uint8_t ioCapability);
uint32_t BLE_SM_DisableMITM(uint8_t ioCapability);
void BLE_SM_EnableSecureConnection(void);
void BLE_SM_DisableSecureConnection(void);
void BLE_SM_EnableKeypressNotifications(void);
void BLE_SM_DisableKeypressNotifications(void);
void BLE_SM_SetMaxKeySize(uint8_t size);
uint8_t BLE_SM_GetMaxKeySize(void);
void BLE_SM_SetOob(uint8_t flag);
void BLE_SM_SetMasterKeyDistrib(uint8_t keys);
void BLE_SM_SetSlaveKeyDistrib(uint8_t keys);
uint8_t BLE_SM_GetMasterKeyDistrib(void);
uint8_t BLE_SM_GetSlaveKeyDistrib(void);
void BLE_SM_EnableUseDebugECDHKey(uint8_t flag);
void BLE_SM_SetIrk(const uint8_t *irk);
void BLE_SM_GetIrk(uint8_t *out);

/* Queries. The level (BLE_SM_LEVEL_NONE, BLE_SM_MODE*) of the user's link; direction
 * BLE_SM_DIRECTION_*. */
uint32_t BLE_SM_GetSecurityLevel(uint16_t userHandle, uint32_t direction);
/* 1 with the key size written, 0 when it cannot be read. */
uint32_t BLE_SM_GetKeySize(uint16_t userHandle, uint8_t *keySize);
uint32_t BLE_SM_IsEncrypted(uint16_t userHandle);
/* 1 when the user's link has a long-term key for the local role. */
uint32_t BLE_SM_HasEncryptInfo(uint16_t userHandle);
uint32_t BLE_SM_KeyDistributed(const BLE_SM_KEY_SET *set, uint8_t mask);

/* Pairing, for the application (after the BLE module's messages). Results: 0, or the
 * Pairing Failed reason (8 when nothing more specific applies). */
uint32_t BLE_SM_StartSecurity(uint16_t userHandle, uint32_t mitm);
uint32_t BLE_SM_SetPasskey(uint16_t userHandle, uint32_t passkey);
uint32_t BLE_SM_GetPasskey(uint16_t userHandle, uint32_t *passkey);
/* The 16-byte legacy OOB key, least significant byte first. */
uint32_t BLE_SM_SetOobData(uint16_t userHandle, const uint8_t *data);
uint32_t BLE_SM_ConfirmPasskey(uint16_t userHandle, uint32_t yes);
/* Keypress notification type 0..4 for the local user's typing. */
uint32_t BLE_SM_KeyPressInfo(uint16_t userHandle, uint32_t type);
/* 1 when the application should show the peer's keypress progress. */
uint32_t BLE_SM_DisplayKeyPressInfo(uint16_t userHandle);

/* Keys, encryption, addresses, signing and the protocol. */
void BLE_SM_ComputeRPA(BLE_GAP_ADDRESS *out, uint8_t *prand);
/* 1 when the resolvable private address comes from the 16-byte IRK. */
uint32_t BLE_SM_ResolveRPA(const uint8_t *irk, BLE_GAP_ADDRESS address);
void BLE_SM_DataCb(uint16_t connIdx, BLM_BUF *buf);
void BLE_SM_ProcessLtkRequest(uint16_t index, BLM_BUF *event);
void BLE_SM_ProcessEncryptionChange(uint16_t index, uint32_t enabled, uint32_t status);
void BLE_SM_ProcessEncryptionKeyRefresh(uint16_t index);
/* Signing of the signed write: SignData writes the 12-byte signature behind the length bytes
 * of image; both give 1 on success. */
uint32_t BLE_SM_SignData(uint16_t userHandle, uint8_t *image, uint16_t length);
uint32_t BLE_SM_CheckSignature(uint16_t userHandle, BLM_BUF *pdu);
/* Security started on the user's unencrypted LE link when a peer asked for more: 1, else 0. */
uint32_t BLE_SM_ImproveSecurityLevel(uint16_t userHandle);
}

/* Internal operations shared by the Security Manager's files, called with no slot mutex
 * held (setState: with it held). */
BLE_SM_INTERNAL BLE_SM_SLOT *getSlotByUser(uint16_t userHandle);
BLE_SM_INTERNAL BLE_SM_SLOT *getSlotByConnIdx(uint16_t connIdx);
BLE_SM_INTERNAL const char *getStateName(uint32_t state);
BLE_SM_INTERNAL void setState(BLE_SM_SLOT *slot, uint32_t state);
