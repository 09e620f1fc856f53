// OBEX authentication: nonces, the triplets written and read, the upper layer's callbacks and
// what follows each answer. Passwords and the values a digest is made from are never logged.
#include "bto_auth.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bto_api.h"
#include "bto_client.h"
#include "bto_conn.h"
#include "bto_core.h"
#include "bto_job.h"
#include "bto_server.h"
#include "crypto/hash.h"
#include "ozl/sup_time.h"

#include <string.h>
#include <sys/random.h>

namespace
{

// Runs the digest exchange for both connection roles, keeping its state in the slot's auth block
// between a received packet and the upper layer's answer. A peer's challenge leaves its nonce in
// remoteNonce and goes to the incomingRequest callback; BtO_AUTH_AuthIn_SendResponse then hashes
// that nonce with the password it is given. In the other direction BtO_AUTH_AddChallenge makes
// ownNonce, and the peer's digest waits in requestDigest until BtO_AUTH_AuthOut_CheckResponse
// recomputes and compares it. Outgoing triplets stay in the block until bto_auth_add_prepared puts
// them into a packet. Callbacks must be installed before packets are processed, or nobody is asked
// for an answer.
constexpr uint16_t kChallengeArea = 55;
constexpr uint16_t kResponseArea = 70;
// The shortest header that can hold a nonce or digest: 3 bytes of header prefix, 2 of tag and
// length, 16 of value, 21 in all.
constexpr uint16_t kMinHeader = 3 + 2 + BTO_AUTH_NONCE_SIZE;
constexpr char kDefaultUserId[] = "vantor";
constexpr uint8_t kColon = ':';

// Evaluated at compile time by the static_assert. The loop stops at the first character that is
// not a digit, the ending zero included, so a shorter text is refused before anything past its end
// is read: "123" fails at index 3.
constexpr bool four_digits(const char *text)
{
    for (int i = 0; i < 4; i++)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return text[4] == '\0';
}
static_assert(four_digits(AZURN_OBEX_AUTH_PASSWORD), "the OBEX password is 4 ASCII digits");

// One set serves all slots, so replacing it also affects exchanges already under way. Entries may
// be null; the callers test each pointer before using it.
BtOAuthCallbacks callbacks;

// Callbacks receive this id, while the BtO_AUTH_ functions that work on a connection take the bare
// slot; the two must not be mixed up.
uint16_t conn_id(uint16_t slot)
{
    return static_cast<uint16_t>(BTO_CONN_ID_BASE + slot);
}

// Copies at most 31 characters of text into a 32-byte buffer.
void copy_text(char (&to)[BTO_AUTH_TEXT_SIZE], const char *text)
{
    // strncat appends, so the buffer has to hold an empty string first; that is also the result
    // for a null text.
    to[0] = '\0';
    if (text != nullptr)
        strncat(to, text, sizeof to - 1);
}

// Reads one triplet of the header into out (its length in copied); false when it is missing.
bool read_triplet(BTO_PACKET *packet, uint8_t tag, uint8_t header, uint16_t offset, uint16_t length,
                  uint8_t *out, uint16_t capacity, uint16_t *copied)
{
    *copied = 0;
    return BtO_API_Packet_FindAndExtractAppParam(packet, tag, header, offset, length, out, copied,
                                                 capacity) != 0;
}

// BTO_NONE needs its own test because, as the largest 16-bit value, it would pass the minimum. A
// length of 20 is refused and 21 accepted; the caller picks the log level.
bool header_length_ok(uint16_t slot, uint16_t length, int32_t level)
{
    if (length >= kMinHeader && length != BTO_NONE)
        return true;
    OZL_LOG(BT_OBEX, level, "[%02d]: ERROR Incorrect AUTH headerlength (len:%d)", slot, length);
    return false;
}

// The nonce or digest triplet (tag 0x00, 16 bytes) into out; zeroed when it is not one.
bool read_sixteen(BTO_PACKET *packet, uint8_t header, uint16_t offset, uint16_t length,
                  uint8_t *out, uint16_t area)
{
    // Sized for the larger of the two areas, because area is passed on as the capacity of this
    // array and must not exceed it.
    uint8_t value[kResponseArea];
    uint16_t copied = 0;
    // A triplet that is found but is not exactly 16 bytes long counts as missing, so a partly
    // filled value never reaches a digest.
    if (read_triplet(packet, BTO_AUTH_TAG_NONCE, header, offset, length, value, area, &copied) &&
        copied == BTO_AUTH_NONCE_SIZE) {
        memcpy(out, value, BTO_AUTH_NONCE_SIZE);
        return true;
    }
    // Callers pass fields of the slot's auth block, so zeroing keeps the nonce or digest of an
    // earlier exchange from surviving a malformed header.
    memset(out, 0, BTO_AUTH_NONCE_SIZE);
    return false;
}

void neither_role(uint16_t slot)
{
    OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: AUTH Response ERROR (nor Client nor Server)", slot);
    AZURN_CHECK(false, "FALSE");
}

void random_bytes(uint8_t (&out)[BTO_AUTH_RANDOM_SIZE])
{
    // Zeroed first so that the hash reads defined bytes whatever number getrandom delivers.
    memset(out, 0, sizeof out);
    if (getrandom(out, sizeof out, 0) != static_cast<ssize_t>(sizeof out))
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "AUTH: no system randomness for the nonce");
}

// Repeats the client's Connect request once BtO_AUTH_AddResponse has prepared the digest. The
// packet is freed here whether or not sending worked, and 0 also covers a failed allocation.
uint32_t client_connect_again(uint16_t slot)
{
    BTO_PACKET *packet = nullptr;
    if (!BtO_CORE_AllocPacketAndBuffer(slot, &packet))
        return 0;
    const uint32_t result = BtO_CLIENT_Send_OP_Connect_Req(slot, packet);
    BtO_PACKET_Free(packet);
    return result;
}

void raise_client(uint16_t slot, uint32_t event, uint16_t parameter)
{
    BtO_JOB_AddJob(slot, nullptr, BTO_JOB_EVENT, event, parameter);
}

} // namespace

extern "C" {

const char BtO_NonceSeed[BTO_AUTH_SEED_LENGTH + 1] = "QuadlinkObexDigestSeed#7Kq";
// The digits and the ending zero fill the 5 bytes exactly. The defaults use it both to answer a
// challenge and to check an answer, so with them both peers need the same digits.
char BtO_AuthDigest_PWD[5] = AZURN_OBEX_AUTH_PASSWORD;
static_assert(sizeof BtO_NonceSeed == BTO_AUTH_SEED_LENGTH + 1);

void BtO_AUTH_Init(void)
{
    BtO_AUTH_SetDefaultObexAuthentication();
}

// Replaces the whole set at once: a null argument removes that step, it does not keep the callback
// installed before.
uint32_t BtO_AUTH_SetCustomObexAuthentication(uint8_t flag,
                                              BtO_AuthIncomingRequestCb incomingRequest,
                                              BtO_AuthOutgoingRequestCb outgoingRequest,
                                              BtO_AuthOutgoingResponseCb outgoingResponse,
                                              BtO_AuthResultCb result)
{
    callbacks = BtOAuthCallbacks{flag, incomingRequest, outgoingRequest, outgoingResponse, result};
    return 1;
}

uint32_t BtO_AUTH_SetDefaultObexAuthentication(void)
{
    return BtO_AUTH_SetCustomObexAuthentication(
        1, BtO_AUTH_Default_IncomingRequest_CB, BtO_AUTH_Default_OutgoingRequest_CB,
        BtO_AUTH_Default_OutgoingResponse_CB, BtO_AUTH_Default_Result_CB);
}

// Zero lengths are enough to drop prepared triplets, since bto_auth_add_prepared looks at the
// lengths alone. The nonce and digest bytes stay until the next exchange overwrites them.
void BtO_AUTH_ClearConn(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    BTO_AUTH_BLOCK &a = BtOConn[slot].auth;
    a.pending = 0;
    a.challengeLength = a.responseLength = 0;
}

// A packet may carry both headers when each side authenticates the other. The response is then
// handled first, so outgoingResponse runs before incomingRequest, and the value returned is that
// of the challenge.
uint32_t BtO_AUTH_ProcessAuthentication(uint16_t slot, BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__))
        return BTO_AUTH_FAILED;
    uint16_t challengeAt = BTO_NONE, challengeSize = 0, responseAt = BTO_NONE, responseSize = 0;
    const bool challenge =
        BtO_PACKET_FindHeader(packet, BTO_HI_AUTH_CHALLENGE, &challengeAt, &challengeSize) != 0;
    const bool response =
        BtO_PACKET_FindHeader(packet, BTO_HI_AUTH_RESPONSE, &responseAt, &responseSize) != 0;
    if (!challenge && !response)
        return BTO_AUTH_NO_HEADER;
    if (response) {
        OZL_LOG(BT_OBEX, SUP_LOG_INFO,
                "[%02d]: Remote responded to authentication with a Challenge-Digest", slot);
        const uint32_t result = BtO_AUTH_ProcessResponse(slot, responseAt, responseSize, packet);
        if (!challenge)
            return result;
    }
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Remote requests authentication with Challenge", slot);
    return BtO_AUTH_ProcessChallenge(slot, challengeAt, challengeSize, packet);
}

// The nonce is extracted straight into the slot because the digest is computed later, when the
// upper layer supplies a password.
uint32_t BtO_AUTH_ProcessChallenge(uint16_t slot, uint16_t offset, uint16_t length,
                                   BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__))
        return BTO_AUTH_FAILED;
    BTO_AUTH_BLOCK &a = BtOConn[slot].auth;
    char realm[BTO_AUTH_TEXT_SIZE];
    uint8_t options = 0;
    if (!BtO_AUTH_ExtractChallenge(slot, offset, length, a.remoteNonce, realm, &options, packet))
        return BTO_AUTH_FAILED;
    // Set before the callback runs, since the callback may answer before it returns and
    // BtO_AUTH_ProcessResult ignores a slot that is not pending.
    a.pending = 1;
    // The callback gets each option as 0 or 1: options 3 gives 1 and, after the shift, 1; options
    // 2 gives 0 and 1. realm is a local buffer, so a callback that needs it later must copy it.
    if (callbacks.incomingRequest != nullptr)
        callbacks.incomingRequest(conn_id(slot), options & BTO_AUTH_OPT_USER_ID,
                                  (options & BTO_AUTH_OPT_READ_ONLY) >> 1, realm);
    return BTO_AUTH_WITH_UPPER_LAYER;
}

// Only stores the peer's digest and reports the user id; nothing is compared until the upper layer
// names the expected password. The user id is valid during the callback only.
uint32_t BtO_AUTH_ProcessResponse(uint16_t slot, uint16_t offset, uint16_t length,
                                  BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__))
        return BTO_AUTH_FAILED;
    char userId[BTO_AUTH_TEXT_SIZE];
    if (!BtO_AUTH_ExtractResponse(slot, offset, length, BtOConn[slot].auth.requestDigest, userId,
                                  packet))
        return BTO_AUTH_FAILED;
    if (callbacks.outgoingResponse != nullptr)
        callbacks.outgoingResponse(conn_id(slot), userId);
    return BTO_AUTH_WITH_UPPER_LAYER;
}

// Only the nonce is required. A missing realm or option triplet leaves an empty text or 0 and the
// call still succeeds.
uint32_t BtO_AUTH_ExtractChallenge(uint16_t slot, uint16_t offset, uint16_t length,
                                   uint8_t *nonceOut, char *realmOut, uint8_t *optionsOut,
                                   BTO_PACKET *packet)
{
    if (!AZURN_CHECK(nonceOut != nullptr, "nonce") || !header_length_ok(slot, length, SUP_LOG_WARN))
        return 0;
    if (!read_sixteen(packet, BTO_HI_AUTH_CHALLENGE, offset, length, nonceOut, kChallengeArea))
        return 0;
    uint8_t value[kChallengeArea];
    uint16_t copied = 0;
    if (realmOut != nullptr) {
        memset(realmOut, 0, BTO_AUTH_TEXT_SIZE);
        if (read_triplet(packet, BTO_AUTH_TAG_REALM, BTO_HI_AUTH_CHALLENGE, offset, length, value,
                         sizeof value, &copied))
            BtO_AUTH_CovertRealmToUTF8(realmOut, BTO_AUTH_TEXT_SIZE, value, copied);
    }
    if (optionsOut != nullptr) {
        *optionsOut = 0;
        if (read_triplet(packet, BTO_AUTH_TAG_OPTIONS, BTO_HI_AUTH_CHALLENGE, offset, length, value,
                         sizeof value, &copied)) {
            // The options are a single byte; a triplet of another length is logged and leaves them
            // at 0 without failing the challenge.
            if (copied == 1)
                *optionsOut = value[0];
            else
                OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: AUTH Option Field length ERROR (len:%d)",
                        slot, copied);
        }
    }
    return 1;
}

// The digest is required, the user id optional: when its triplet is missing the text is empty and
// the result is still 1.
uint32_t BtO_AUTH_ExtractResponse(uint16_t slot, uint16_t offset, uint16_t length,
                                  uint8_t *digestOut, char *userIdOut, BTO_PACKET *packet)
{
    if (!AZURN_CHECK(digestOut != nullptr, "digest") ||
        !header_length_ok(slot, length, SUP_LOG_ERR))
        return 0;
    if (!read_sixteen(packet, BTO_HI_AUTH_RESPONSE, offset, length, digestOut, kResponseArea))
        return 0;
    if (userIdOut != nullptr) {
        uint8_t value[kResponseArea];
        uint16_t copied = 0;
        userIdOut[0] = '\0';
        if (read_triplet(packet, BTO_AUTH_TAG_USER_ID, BTO_HI_AUTH_RESPONSE, offset, length, value,
                         sizeof value, &copied)) {
            // Leaves room for the ending zero, which the triplet does not carry: 40 bytes received
            // are cut to 31, with the zero at index 31.
            const uint16_t n = copied < BTO_AUTH_TEXT_SIZE - 1 ? copied : BTO_AUTH_TEXT_SIZE - 1;
            memcpy(userIdOut, value, n);
            userIdOut[n] = '\0';
        }
    }
    return 1;
}

// Turns the upper layer's decision into the next protocol step. A server completes the Connect
// request it is holding, while a client has to send a new one that carries the digest.
uint32_t BtO_AUTH_AuthIn_SendResponse(uint16_t slot, uint32_t accept, const char *password,
                                      const char *userId)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    // Becomes BTO_RC_OK only when the request was accepted and the digest could be prepared, which
    // a null password prevents.
    uint8_t code = BTO_RC_BADREQ;
    if (accept != 0 && BtO_AUTH_AddResponse(slot, password, userId) != 0)
        code = BTO_RC_OK;
    switch (BtOConn[slot].role) {
    case BTO_ROLE_SERVER: {
        uint8_t userIdRequested = 0, readOnly = 0;
        char realm[BTO_AUTH_TEXT_SIZE] = {};
        // A server that was challenged may challenge in return. BTO_RC_UNAUTH then replaces the
        // code, so the connection is not reported as accepted before
        // BtO_AUTH_AuthOut_CheckResponse has judged the peer's answer.
        if (callbacks.outgoingRequest != nullptr &&
            callbacks.outgoingRequest(conn_id(slot), 1, &userIdRequested, &readOnly, realm,
                                      sizeof realm) != 0) {
            BtO_AUTH_AddChallenge(slot, userIdRequested, readOnly, realm);
            code = BTO_RC_UNAUTH;
        }
        return BtO_SERVER_Treat_Connection_Req(slot, accept != 0 ? code : BTO_RC_FORBIDDEN);
    }
    case BTO_ROLE_CLIENT:
        // A successful resend leaves the outcome to the peer's next response. Both a refusal and a
        // failed resend fall through to the failure event, so the client side always learns the
        // end of the attempt.
        if (accept != 0) {
            const uint32_t result = client_connect_again(slot);
            if (result != 0)
                return result;
        }
        raise_client(slot, BTO_EVT_CONNECT_FAILED, BTO_RC_UNAUTH);
        return 0;
    default:
        neither_role(slot);
        return 0;
    }
}

// Recomputes MD5 over own nonce, colon and password, and compares it with the digest the peer
// sent. It relies on ownNonce being the one from the challenge that was answered; a newer
// BtO_AUTH_AddChallenge makes older answers fail.
uint32_t BtO_AUTH_AuthOut_CheckResponse(uint16_t slot, uint32_t accept, const char *password)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    BTO_AUTH_BLOCK &a = BtOConn[slot].auth;
    uint32_t equal = 0;
    if (accept == 0 || password == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN, "[%02d]: Host failed the authentication check", slot);
    } else {
        uint8_t expected[BTO_AUTH_NONCE_SIZE];
        const size_t n = strnlen(password, BTO_AUTH_TEXT_SIZE);
        BtO_AUTH_GenerateMD5(expected, a.ownNonce, sizeof a.ownNonce, &kColon, 1, password,
                             static_cast<uint32_t>(n));
        equal = memcmp(expected, a.requestDigest, sizeof expected) == 0 ? 1 : 0;
        if (equal)
            OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Authentication Successful", slot);
        else
            OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                    "[%02d]: Authentication failed: the password did not match", slot);
    }
    // The callback's return value, not the comparison, decides what follows: with equal 0 and a
    // callback returning 1 the connection is treated as authenticated. Without a callback the
    // comparison stands.
    const uint32_t success =
        callbacks.result != nullptr ? callbacks.result(conn_id(slot), equal) : equal;
    // The result callback has just been told, so clearing this keeps a later
    // BtO_AUTH_ProcessResult from reporting a second time.
    a.pending = 0;
    switch (BtOConn[slot].role) {
    case BTO_ROLE_CLIENT:
        if (success != 0)
            raise_client(slot, BTO_EVT_CONNECTED, BTO_RC_OK);
        else
            raise_client(slot, BTO_EVT_CONNECT_FAILED, BTO_RC_UNAUTH);
        return 1;
    case BTO_ROLE_SERVER:
        return BtO_SERVER_Treat_Connection_Req(slot, success != 0 ? BTO_RC_OK : BTO_RC_UNAUTH);
    default:
        neither_role(slot);
        return 0;
    }
}

// Makes a fresh ownNonce and lays out the challenge as nonce, options, realm. The triplets take at
// most 18 + 3 + 34 = 55 bytes, and 18 when there are neither options nor a realm.
uint32_t BtO_AUTH_AddChallenge(uint16_t slot, uint32_t userIdRequested, uint32_t readOnlyAccess,
                               const char *realm)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    BTO_AUTH_BLOCK &a = BtOConn[slot].auth;
    const uint64_t now = static_cast<uint64_t>(sup_time_current());
    uint8_t seed[BTO_AUTH_SEED_LENGTH + 1];
    // Copies the 26 characters without their ending zero, whose place the colon takes, so 27 bytes
    // are hashed.
    memcpy(seed, BtO_NonceSeed, BTO_AUTH_SEED_LENGTH);
    seed[BTO_AUTH_SEED_LENGTH] = kColon;
    uint8_t clock[8];
    // Writes the time lowest byte first, independent of the machine's byte order: 0x0102 becomes
    // 02 01 and six zeros.
    for (int i = 0; i < 8; i++)
        clock[i] = static_cast<uint8_t>(now >> (8 * i));
    // The clock alone repeats across starts: randomness keeps a recorded answer from replaying.
    uint8_t random[BTO_AUTH_RANDOM_SIZE];
    random_bytes(random);
    BtO_AUTH_GenerateMD5(a.ownNonce, seed, sizeof seed, clock, sizeof clock, random, sizeof random);
    uint32_t n =
        BtO_AUTH_AddTriplet(a.challenge, BTO_AUTH_TAG_NONCE, BTO_AUTH_NONCE_SIZE, a.ownNonce);
    const uint8_t options =
        static_cast<uint8_t>((userIdRequested != 0 ? BTO_AUTH_OPT_USER_ID : 0) |
                             (readOnlyAccess != 0 ? BTO_AUTH_OPT_READ_ONLY : 0));
    // With no option set the triplet is left out altogether; the extracting side reads its absence
    // as 0.
    if (options != 0)
        n += BtO_AUTH_AddTriplet(a.challenge + n, BTO_AUTH_TAG_OPTIONS, 1, &options);
    if (realm != nullptr && realm[0] != '\0')
        n += BtO_AUTH_AddTriplet(a.challenge + n, BTO_AUTH_TAG_REALM,
                                 static_cast<uint8_t>(strnlen(realm, BTO_AUTH_TEXT_SIZE)), realm);
    a.challengeLength = static_cast<uint16_t>(n);
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Saved Digest Challenge for next packet", slot);
    return 1;
}

// Needs remoteNonce from an earlier BtO_AUTH_ExtractChallenge on the same slot, since the digest
// is MD5 over that nonce, a colon and the password.
uint32_t BtO_AUTH_AddResponse(uint16_t slot, const char *password, const char *userId)
{
    if (!bto_slot_ok(slot, __func__) || !AZURN_CHECK(password != nullptr, "password"))
        return 0;
    BTO_AUTH_BLOCK &a = BtOConn[slot].auth;
    uint8_t digest[BTO_AUTH_NONCE_SIZE];
    BtO_AUTH_GenerateMD5(digest, a.remoteNonce, sizeof a.remoteNonce, &kColon, 1, password,
                         static_cast<uint32_t>(strlen(password)));
    uint32_t n = BtO_AUTH_AddTriplet(a.response, BTO_AUTH_TAG_DIGEST, sizeof digest, digest);
    // The user id goes behind the 18 bytes of the digest triplet: "vantor" adds 2 + 6 bytes,
    // giving a responseLength of 26.
    if (userId != nullptr && userId[0] != '\0')
        n += BtO_AUTH_AddTriplet(a.response + n, BTO_AUTH_TAG_USER_ID,
                                 static_cast<uint8_t>(strnlen(userId, BTO_AUTH_TEXT_SIZE)), userId);
    a.responseLength = static_cast<uint16_t>(n);
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Sending Digest Response with next packet", slot);
    return 1;
}

// Does nothing unless a challenge was received and its outcome is still open, so it may be called
// for any connection that ends. The callback's return value has no effect here.
void BtO_AUTH_ProcessResult(uint16_t slot, uint32_t success)
{
    if (!bto_slot_ok(slot, __func__) || BtOConn[slot].auth.pending == 0)
        return;
    if (callbacks.result != nullptr)
        callbacks.result(conn_id(slot), success);
    BtOConn[slot].auth.pending = 0;
}

// Feeding the parts one after another gives the same digest as hashing them joined in one buffer,
// so no secret has to be copied together. A null part is skipped whatever its length; a null
// digestOut returns before a hash object is created.
void BtO_AUTH_GenerateMD5(uint8_t *digestOut, const void *a, uint32_t aLength, const void *b,
                          uint32_t bLength, const void *c, uint32_t cLength)
{
    if (digestOut == nullptr)
        return;
    crypto_hash *md5 = crypto_hash_md5_new();
    const struct {
        const void *data;
        uint32_t length;
    } parts[] = {{a, aLength}, {b, bLength}, {c, cLength}};
    for (const auto &p : parts)
        if (p.data != nullptr)
            md5->update(md5, p.data, static_cast<int>(p.length));
    md5->final(md5, digestOut, BTO_AUTH_NONCE_SIZE);
    md5->destroy(md5);
}

// Copies the text behind the character-set byte unchanged and ends it with a zero. An empty realm
// gives an empty string.
void BtO_AUTH_CovertRealmToUTF8(char *dest, uint32_t destSize, const uint8_t *realm,
                                uint32_t realmLength)
{
    AZURN_CHECK(dest != nullptr, "dest");
    AZURN_CHECK(realm != nullptr, "inputRealm");
    if (dest == nullptr || realm == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "CovertRealmToUTF8 Invalid Parameters (%p %p)",
                static_cast<void *>(dest), static_cast<const void *>(realm));
        return;
    }
    if (destSize == 0)
        return;
    // The 1 taken off stands for the character-set byte when the realm is the shorter, and for the
    // ending zero when dest is. A realm of 5 bytes gives 4 characters; one of 40 into 32 bytes
    // gives 31.
    const uint32_t n = realmLength == 0 ? 0 : (realmLength < destSize ? realmLength : destSize) - 1;
    const uint8_t charset = realmLength != 0 ? realm[0] : 0;
    // Values 10 to 254 discard the text. Of the others, 0 is copied silently, and 1 to 9 and 255
    // are logged but still copied.
    if (charset >= 10 && charset <= 254) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "Unknown Realm Charset (%d)", charset);
        memset(dest, 0, destSize);
        return;
    }
    if (charset != 0)
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "Unsupported Realm Charset (%d)", charset);
    if (n != 0)
        memcpy(dest, realm + 1, n);
    dest[n] = '\0';
}

// Takes no capacity, so the caller must have length + 2 bytes free at dest. Returning the bytes
// written lets callers add it to their offset; a 16-byte nonce advances it by 18.
uint32_t BtO_AUTH_AddTriplet(uint8_t *dest, uint8_t tag, uint8_t length, const void *value)
{
    if (!AZURN_CHECK(dest != nullptr, "data") || !AZURN_CHECK(value != nullptr, "value"))
        return 0;
    dest[0] = tag;
    dest[1] = length;
    memcpy(dest + 2, value, length);
    return static_cast<uint32_t>(length) + 2;
}

// Walks from triplet to triplet by their length bytes. With a nonce followed by options, tag 0x01
// is not at offset 0, the step is 2 + 16, and the match is at 18.
uint16_t BtO_AUTH_FindTriplet(const uint8_t *data, uint16_t length, uint8_t tag)
{
    if (data == nullptr)
        return BTO_NONE;
    // The offset is 32 bits wide so that a step near the end of a long block cannot wrap to its
    // start and loop forever.
    for (uint32_t offset = 0; offset < length; offset += 2u + data[offset + 1]) {
        if (data[offset] == tag)
            return static_cast<uint16_t>(offset);
        // The step reads data[offset + 1], so a block that ends right after a tag has to stop
        // here.
        if (offset + 1 >= length)
            break;
    }
    return BTO_NONE;
}

// Accepts every challenge with the default password, regardless of the realm and the read-only
// option, and supplies a user id when one is requested.
void BtO_AUTH_Default_IncomingRequest_CB(uint16_t connId, uint32_t userIdRequested, uint32_t,
                                         const char *)
{
    char password[BTO_AUTH_TEXT_SIZE];
    char userId[BTO_AUTH_TEXT_SIZE];
    copy_text(password, BtO_AuthDigest_PWD);
    copy_text(userId, userIdRequested != 0 ? kDefaultUserId : "");
    BtO_API_AuthIn_SendResponse(connId, 1, password, userId);
}

// Agrees to challenge whenever asked, requesting neither a user id nor read-only access. A server
// using it therefore answers an accepted challenge with one of its own.
uint32_t BtO_AUTH_Default_OutgoingRequest_CB(uint16_t, uint32_t wanted, uint8_t *userIdRequested,
                                             uint8_t *readOnlyAccess, char *realm,
                                             uint32_t realmSize)
{
    if (!AZURN_CHECK(userIdRequested != nullptr, "out_isUserIdRequested") ||
        !AZURN_CHECK(readOnlyAccess != nullptr, "out_isReadOnlyAccess") ||
        !AZURN_CHECK(realm != nullptr, "out_realm"))
        return 0;
    // Returns before writing, so the outputs keep the caller's values when no challenge is wanted.
    if (wanted == 0)
        return 0;
    *userIdRequested = 0;
    *readOnlyAccess = 0;
    if (realmSize != 0)
        realm[0] = '\0';
    return 1;
}

// The default challenge requests no user id, so an answer that names one gets no password check
// from this callback.
void BtO_AUTH_Default_OutgoingResponse_CB(uint16_t connId, const char *userId)
{
    if (userId != nullptr && userId[0] != '\0')
        return;
    BtO_API_AuthOut_CheckResponse(connId, 1, BtO_AuthDigest_PWD);
}

// Passes the verdict through, which leaves the digest comparison as the deciding value.
uint32_t BtO_AUTH_Default_Result_CB(uint16_t, uint32_t success)
{
    return success;
}

} // extern "C"

// A length of 0 means nothing was prepared, so either header, both or none may be added.
void bto_auth_add_prepared(BTO_AUTH_BLOCK &auth, BTO_PACKET *packet)
{
    if (auth.challengeLength != 0) {
        BtO_PACKET_AddHeader(packet, BTO_HI_AUTH_CHALLENGE, BTO_HDR_FORM_RAW, auth.challenge,
                             auth.challengeLength);
        // Cleared at once so that a later Connect packet does not repeat a challenge or digest
        // from this exchange.
        auth.challengeLength = 0;
    }
    if (auth.responseLength != 0) {
        BtO_PACKET_AddHeader(packet, BTO_HI_AUTH_RESPONSE, BTO_HDR_FORM_RAW, auth.response,
                             auth.responseLength);
        auth.responseLength = 0;
    }
}
