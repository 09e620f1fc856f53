/* The Security Manager's cryptographic toolbox. Every value goes in and comes out most
 * significant byte first, as the slot keeps it; addresses "as on HCI" are BLE_GAP_ADDRESS
 * bytes (least significant first). No function logs: keys never reach a log line. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "BLE_SM.h"

/* Values of which for scComputeCheckValue. */
#define BLE_SM_CHECK_CA 2u
#define BLE_SM_CHECK_CB 3u
#define BLE_SM_CHECK_EA 4u
#define BLE_SM_CHECK_EB 5u

extern "C" {
/* dst = src in reverse byte order; dst may be src. The one crossing between the slot's byte
 * order and that of PDUs, HCI and the P-256 library. */
BLE_SM_INTERNAL void reverseBytes(uint8_t *dst, const uint8_t *src, size_t n);

/* block = e(k, block), one indivisible step on the process-wide AES object. */
BLE_SM_INTERNAL void aesEncrypt(const uint8_t k[16], uint8_t block[16]);

/* Legacy confirm value; preq, pres the 7-byte PDUs code octet first; ia, ra as on HCI. */
BLE_SM_INTERNAL void c1(const uint8_t k[16], const uint8_t r[16], const uint8_t preq[7],
                        const uint8_t pres[7], uint8_t iat, const uint8_t ia[6], uint8_t rat,
                        const uint8_t ra[6], uint8_t out[16]);
/* Legacy STK from the low halves of r1 and r2. */
BLE_SM_INTERNAL void s1(const uint8_t k[16], const uint8_t r1[16], const uint8_t r2[16],
                        uint8_t out[16]);
/* AES-CMAC of a message of any length, 0 included. */
BLE_SM_INTERNAL void aesCmac(const uint8_t k[16], const uint8_t *message, size_t length,
                             uint8_t out[16]);

/* Secure Connections functions; a1, a2 are 56-bit addresses with type (addressWithType). */
BLE_SM_INTERNAL void f4(const uint8_t u[32], const uint8_t v[32], const uint8_t x[16], uint8_t z,
                        uint8_t out[16]);
BLE_SM_INTERNAL void f5(const uint8_t w[32], const uint8_t n1[16], const uint8_t n2[16],
                        const uint8_t a1[7], const uint8_t a2[7], uint8_t macKey[16],
                        uint8_t ltk[16]);
BLE_SM_INTERNAL void f6(const uint8_t w[16], const uint8_t n1[16], const uint8_t n2[16],
                        const uint8_t r[16], const uint8_t ioCap[3], const uint8_t a1[7],
                        const uint8_t a2[7], uint8_t out[16]);
/* Numeric Comparison value, 0..999999. */
BLE_SM_INTERNAL uint32_t g2(const uint8_t u[32], const uint8_t v[32], const uint8_t x[16],
                            const uint8_t y[16]);
/* Address hash of a 3-byte prand. */
BLE_SM_INTERNAL void ah(const uint8_t k[16], const uint8_t r[3], uint8_t out[3]);

/* The type octet, then the address most significant byte first. */
BLE_SM_INTERNAL void addressWithType(const BLE_GAP_ADDRESS *address, uint8_t out[7]);
/* Keeps the keySize (7..16) least significant bytes of a 16-byte key, zeroing the rest. */
BLE_SM_INTERNAL void shortenKey(uint8_t key[16], uint8_t keySize);

/* P-256 boundary. A key pair from a 32-byte seed: 1, or 0 when the seed gives no key (the
 * caller changes the seed and retries). */
BLE_SM_INTERNAL int makeKeyPair(const uint8_t seed[32], uint8_t privateKey[32],
                                uint8_t publicKey[64]);
/* 1 when X then Y, least significant first as a Pairing Public Key carries them, is a point
 * of P-256. */
BLE_SM_INTERNAL int isValidPublicKey(const uint8_t pduKey[64]);
/* DHKey = X of privateKey × peerPublicKey: 1, or 0 when there is none. */
BLE_SM_INTERNAL int computeSharedSecret(const uint8_t privateKey[32],
                                        const uint8_t peerPublicKey[64], uint8_t dhKey[32]);

/* Slot wrappers, called with the slot mutex held. Legacy confirm of the random r: 0. */
BLE_SM_INTERNAL uint32_t computeConfirm(const BLE_SM_SLOT *slot, const uint8_t r[16],
                                        uint8_t out[16]);
/* Ca, Cb, Ea or Eb (which 2..5) from the local device's point of view: 0, or
 * BLE_SM_ERR_UNSPECIFIED for a null output or another which (out untouched). */
BLE_SM_INTERNAL uint32_t scComputeCheckValue(const BLE_SM_SLOT *slot, uint8_t *out, uint32_t which);
}
