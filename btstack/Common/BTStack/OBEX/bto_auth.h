/* OBEX authentication: the digest challenge (header 0x4D) and response (0x4E) of the Connect
 * exchange, for both roles. What to answer and which password to expect is decided by four
 * callbacks of the upper layer; the defaults answer and check with the default password. */
#pragma once

#include <stdint.h>

#include "bto_packet.h"

/* Results of BtO_AUTH_ProcessAuthentication. */
#define BTO_AUTH_FAILED 0u
#define BTO_AUTH_NO_HEADER 1u
#define BTO_AUTH_WITH_UPPER_LAYER 2u

#define BTO_HI_AUTH_CHALLENGE 0x4Du
#define BTO_HI_AUTH_RESPONSE 0x4Eu

/* Triplet tags of the challenge and of the response. */
#define BTO_AUTH_TAG_NONCE 0x00u
#define BTO_AUTH_TAG_OPTIONS 0x01u
#define BTO_AUTH_TAG_REALM 0x02u
#define BTO_AUTH_TAG_DIGEST 0x00u
#define BTO_AUTH_TAG_USER_ID 0x01u

#define BTO_AUTH_NONCE_SIZE 16u
#define BTO_AUTH_TEXT_SIZE 32u /* realm, user id and password buffers */
#define BTO_AUTH_SEED_LENGTH 26u
#define BTO_AUTH_RANDOM_SIZE 16u

/* Option bits of a challenge. */
#define BTO_AUTH_OPT_USER_ID 0x1u
#define BTO_AUTH_OPT_READ_ONLY 0x2u

extern "C" {
/* The peer challenged this side: answer with BtO_API_AuthIn_SendResponse. */
typedef void (*BtO_AuthIncomingRequestCb)(uint16_t connId, uint32_t userIdRequested,
                                          uint32_t readOnlyAccess, const char *realm);
/* Non-zero when this side challenges the peer; fills the three outputs. */
typedef uint32_t (*BtO_AuthOutgoingRequestCb)(uint16_t connId, uint32_t wanted,
                                              uint8_t *userIdRequested, uint8_t *readOnlyAccess,
                                              char *realm, uint32_t realmSize);
/* The peer answered this side's challenge: give the password with BtO_API_AuthOut_CheckResponse. */
typedef void (*BtO_AuthOutgoingResponseCb)(uint16_t connId, const char *userId);
/* The final success value the engine acts on. */
typedef uint32_t (*BtO_AuthResultCb)(uint16_t connId, uint32_t success);

typedef struct BtOAuthCallbacks {
    uint8_t flag;
    BtO_AuthIncomingRequestCb incomingRequest;
    BtO_AuthOutgoingRequestCb outgoingRequest;
    BtO_AuthOutgoingResponseCb outgoingResponse;
    BtO_AuthResultCb result;
} BtOAuthCallbacks;

/* Mixed into every nonce (26 characters and the zero). */
extern const char BtO_NonceSeed[BTO_AUTH_SEED_LENGTH + 1];
/* The default callbacks' password: 4 ASCII digits, set at build time. */
extern char BtO_AuthDigest_PWD[5];

void BtO_AUTH_Init(void);
uint32_t BtO_AUTH_SetCustomObexAuthentication(uint8_t flag,
                                              BtO_AuthIncomingRequestCb incomingRequest,
                                              BtO_AuthOutgoingRequestCb outgoingRequest,
                                              BtO_AuthOutgoingResponseCb outgoingResponse,
                                              BtO_AuthResultCb result);
uint32_t BtO_AUTH_SetDefaultObexAuthentication(void);
void BtO_AUTH_ClearConn(uint16_t slot);

/* Incoming headers of a received Connect request or response (its 7 bytes removed). */
uint32_t BtO_AUTH_ProcessAuthentication(uint16_t slot, BTO_PACKET *packet);
/* offset and length: the header's, prefix included. 2 when handed to a callback, else 0. */
uint32_t BtO_AUTH_ProcessChallenge(uint16_t slot, uint16_t offset, uint16_t length,
                                   BTO_PACKET *packet);
uint32_t BtO_AUTH_ProcessResponse(uint16_t slot, uint16_t offset, uint16_t length,
                                  BTO_PACKET *packet);
/* realmOut and userIdOut: 32 bytes; realmOut and optionsOut may be null. 1 or 0. */
uint32_t BtO_AUTH_ExtractChallenge(uint16_t slot, uint16_t offset, uint16_t length,
                                   uint8_t *nonceOut, char *realmOut, uint8_t *optionsOut,
                                   BTO_PACKET *packet);
uint32_t BtO_AUTH_ExtractResponse(uint16_t slot, uint16_t offset, uint16_t length,
                                  uint8_t *digestOut, char *userIdOut, BTO_PACKET *packet);

/* The upper layer's answers; the result of what follows them. */
uint32_t BtO_AUTH_AuthIn_SendResponse(uint16_t slot, uint32_t accept, const char *password,
                                      const char *userId);
uint32_t BtO_AUTH_AuthOut_CheckResponse(uint16_t slot, uint32_t accept, const char *password);

/* Prepare the triplets of the next Connect packet; 1, 0 for a bad slot. */
uint32_t BtO_AUTH_AddChallenge(uint16_t slot, uint32_t userIdRequested, uint32_t readOnlyAccess,
                               const char *realm);
uint32_t BtO_AUTH_AddResponse(uint16_t slot, const char *password, const char *userId);
/* Tells a pending authentication's result callback how it ended. */
void BtO_AUTH_ProcessResult(uint16_t slot, uint32_t success);

/* MD5 over the parts present, in the order a, b, c. */
void BtO_AUTH_GenerateMD5(uint8_t *digestOut, const void *a, uint32_t aLength, const void *b,
                          uint32_t bLength, const void *c, uint32_t cLength);
/* realm: the character-set byte, then the text. */
void BtO_AUTH_CovertRealmToUTF8(char *dest, uint32_t destSize, const uint8_t *realm,
                                uint32_t realmLength);
/* length + 2, 0 for a null argument. */
uint32_t BtO_AUTH_AddTriplet(uint8_t *dest, uint8_t tag, uint8_t length, const void *value);
/* Offset of the first triplet with the tag, 0xFFFF when none. */
uint16_t BtO_AUTH_FindTriplet(const uint8_t *data, uint16_t length, uint8_t tag);

void BtO_AUTH_Default_IncomingRequest_CB(uint16_t connId, uint32_t userIdRequested,
                                         uint32_t readOnlyAccess, const char *realm);
uint32_t BtO_AUTH_Default_OutgoingRequest_CB(uint16_t connId, uint32_t wanted,
                                             uint8_t *userIdRequested, uint8_t *readOnlyAccess,
                                             char *realm, uint32_t realmSize);
void BtO_AUTH_Default_OutgoingResponse_CB(uint16_t connId, const char *userId);
uint32_t BtO_AUTH_Default_Result_CB(uint16_t connId, uint32_t success);
}

/* The prepared challenge (0x4D) and digest response (0x4E) go into the next Connect packet,
 * and are cleared. */
struct BTO_AUTH_BLOCK;
void bto_auth_add_prepared(BTO_AUTH_BLOCK &auth, BTO_PACKET *packet);
