/* The Security Manager's pairing engine, shared by its protocol, key, Secure Connections and
 * signing files. Every operation here is called with the slot mutex held; results are 0 or the
 * Pairing Failed reason to send. */
#pragma once

#include <stdint.h>

#include "BLE_SM.h"

/* SMP codes. */
#define BLE_SM_PAIRING_REQUEST 0x01u
#define BLE_SM_PAIRING_RESPONSE 0x02u
#define BLE_SM_PAIRING_CONFIRM 0x03u
#define BLE_SM_PAIRING_RANDOM 0x04u
#define BLE_SM_PAIRING_FAILED 0x05u
#define BLE_SM_ENCRYPTION_INFORMATION 0x06u
#define BLE_SM_MASTER_IDENTIFICATION 0x07u
#define BLE_SM_IDENTITY_INFORMATION 0x08u
#define BLE_SM_IDENTITY_ADDRESS_INFORMATION 0x09u
#define BLE_SM_SIGNING_INFORMATION 0x0Au
#define BLE_SM_SECURITY_REQUEST 0x0Bu
#define BLE_SM_PAIRING_PUBLIC_KEY 0x0Cu
#define BLE_SM_PAIRING_DHKEY_CHECK 0x0Du
#define BLE_SM_KEYPRESS_NOTIFICATION 0x0Eu

/* Pairing Failed reasons this stack sends. */
#define BLE_SM_REASON_CONFIRM_VALUE_FAILED 4u
#define BLE_SM_REASON_PAIRING_NOT_SUPPORTED 5u
#define BLE_SM_REASON_ENCRYPTION_KEY_SIZE 6u
#define BLE_SM_REASON_COMMAND_NOT_SUPPORTED 7u
#define BLE_SM_REASON_UNSPECIFIED 8u
#define BLE_SM_REASON_INVALID_PARAMETERS 10u
#define BLE_SM_REASON_DHKEY_CHECK_FAILED 11u
#define BLE_SM_REASON_NUMERIC_COMPARISON_FAILED 12u

/* AuthReq bits. */
#define BLE_SM_AUTH_BONDING 0x01u
#define BLE_SM_AUTH_MITM 0x04u
#define BLE_SM_AUTH_SC 0x08u
#define BLE_SM_AUTH_KEYPRESS 0x10u

/* Key distribution bits. */
#define BLE_SM_DIST_ENC 0x01u
#define BLE_SM_DIST_ID 0x02u
#define BLE_SM_DIST_SIGN 0x04u

/* Purposes of an HCI LE Rand result. */
#define BLE_SM_RAND_PASSKEY 1u
#define BLE_SM_RAND_LOCAL_RANDOM_1 2u
#define BLE_SM_RAND_LOCAL_RANDOM_2 3u
#define BLE_SM_RAND_LTK_1 4u
#define BLE_SM_RAND_LTK_2 5u
#define BLE_SM_RAND_CSRK_1 6u
#define BLE_SM_RAND_CSRK_2 7u
#define BLE_SM_RAND_RAND 8u
#define BLE_SM_RAND_EDIV 9u
#define BLE_SM_RAND_SC_PASSKEY 10u
#define BLE_SM_RAND_SEED_1 11u
#define BLE_SM_RAND_SEED_4 14u
#define BLE_SM_RAND_NONCE_1 15u
#define BLE_SM_RAND_NONCE_2 16u
#define BLE_SM_RAND_SC_CSRK_1 17u
#define BLE_SM_RAND_SC_CSRK_2 18u

/* Protocol (BLE_SM_Pairing.cpp). */
BLE_SM_INTERNAL uint32_t sendCommand(BLE_SM_SLOT *slot, const uint8_t *pdu, uint16_t length);
/* A 17-byte PDU: the code, then the 16-byte value least significant byte first. */
BLE_SM_INTERNAL uint32_t sendValue(BLE_SM_SLOT *slot, uint8_t code, const uint8_t *value);
/* Sends the reason (only in a pairing state) and falls back to CONNECTED or SECURED. */
BLE_SM_INTERNAL void sendPairingFailed(BLE_SM_SLOT *slot, uint32_t reason);
/* Posts MBLE_PAIRING_FAILED and tells L2CAP and the GATT client, with the mutex released. */
BLE_SM_INTERNAL void notifyPairingFailed(BLE_SM_SLOT *slot);
/* The SMP timeout (30 s after the last PDU sent), on the plain timer thread. */
BLE_SM_INTERNAL void smpTimeoutCb(uint32_t event, uint32_t userHandle);
BLE_SM_INTERNAL uint32_t requestRandom(BLE_SM_SLOT *slot, uint32_t purpose);
/* Passkey Entry: whether the local side shows or types the passkey. */
BLE_SM_INTERNAL int localDisplays(const BLE_SM_SLOT *slot);
BLE_SM_INTERNAL int localInputs(const BLE_SM_SLOT *slot);
/* The slot's user, with the mutex released around the post. */
BLE_SM_INTERNAL void postToUser(BLE_SM_SLOT *slot, uint32_t message);
/* One hex log line of a value as the slot keeps it. */
BLE_SM_INTERNAL void logHex(const BLE_SM_SLOT *slot, const char *label, const uint8_t *bytes,
                            uint32_t n);
/* The keys each side distributes, from the Pairing Response. */
BLE_SM_INTERNAL uint8_t localKeyDistribution(const BLE_SM_SLOT *slot);
BLE_SM_INTERNAL uint8_t peerKeyDistribution(const BLE_SM_SLOT *slot);

/* Keys and encryption (BLE_SM_Keys.cpp). */
BLE_SM_INTERNAL void computeExpectedKeys(BLE_SM_SLOT *slot);
BLE_SM_INTERNAL uint32_t generateKeys(BLE_SM_SLOT *slot);
/* Random steps 4..9, 17 and 18. */
BLE_SM_INTERNAL uint32_t keysRandomStep(BLE_SM_SLOT *slot, uint32_t purpose, const uint8_t *random);
/* A key-distribution PDU (codes 0x06..0x0A) of its exact length. */
BLE_SM_INTERNAL uint32_t recvKey(BLE_SM_SLOT *slot, const uint8_t *pdu);
BLE_SM_INTERNAL uint32_t storePairing(BLE_SM_SLOT *slot);
/* Encryption with the stored keys (initiator). */
BLE_SM_INTERNAL void startEncryption(BLE_SM_SLOT *slot);

/* LE Secure Connections (BLE_SM_SecureConnections.cpp). */
BLE_SM_INTERNAL uint32_t scRandomStep(BLE_SM_SLOT *slot, uint32_t purpose, const uint8_t *random);
BLE_SM_INTERNAL uint32_t scRecvPublicKey(BLE_SM_SLOT *slot, const uint8_t *pdu);
BLE_SM_INTERNAL uint32_t scRecvConfirm(BLE_SM_SLOT *slot, const uint8_t *pdu);
BLE_SM_INTERNAL uint32_t scRecvRandom(BLE_SM_SLOT *slot, const uint8_t *pdu);
BLE_SM_INTERNAL uint32_t scRecvDHKeyCheck(BLE_SM_SLOT *slot, const uint8_t *pdu);
BLE_SM_INTERNAL uint32_t scRecvKeypress(BLE_SM_SLOT *slot, const uint8_t *pdu);
BLE_SM_INTERNAL uint32_t scSetPasskey(BLE_SM_SLOT *slot, uint32_t passkey);
