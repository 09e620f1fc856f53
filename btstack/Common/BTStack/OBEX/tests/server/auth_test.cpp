// OBEX authentication: the nonce, the triplets written and read, and both roles challenged
// with the default callbacks, checked against an independent MD5.
#include "server_bench.h"

namespace
{

using namespace obex_server;

using Auth = Profile;

// Each case runs the stack's authentication code in a fresh process and compares its bytes with
// digests worked out here from the same inputs. The first three call the nonce, parsing and
// triplet functions directly; the last two play a whole Connect exchange, once with the stack as
// client and once as server. Both exchanges rest on one formula, the MD5 of the nonce, a colon and
// the password, which digest_of computes. The server fixture records the random bytes it hands
// out, so that even the nonce can be recomputed.
Bytes little_endian(uint64_t v)
{
    Bytes b;
    for (int i = 0; i < 8; i++)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

const Bytes kPassword = text("4867");

Bytes digest_of(const Bytes &nonce)
{
    return md5(nonce + text(":") + kPassword);
}

// The nonce is expected to be the MD5 of the seed string, a colon, the clock in milliseconds as
// eight little-endian bytes, and the random bytes drawn for it. Changing the order or the width of
// any part changes the digest and fails this test.
TEST_F(Auth, TheNonceIsTheMd5OfSeedClockAndRandomBytes)
{
    testing_board::in_fresh_process([&] {
        open(0, BTO_ROLE_SERVER);
        // The platform's clock stands at that millisecond while the nonces are made.
        constexpr int64_t kNowMs = 0x0000010203040506;
        // The clock is set in microseconds while the nonce uses milliseconds, hence the factor of
        // 1000.
        time().jump_to(kNowMs * 1000);
        ASSERT_EQ(time().now(), kNowMs * 1000);
        ASSERT_EQ(BtO_AUTH_AddChallenge(0, 0, 0, ""), 1u);
        // The reference stays on slot 0's authentication block, so the checks after the second
        // call see the values that call wrote.
        const BTO_AUTH_BLOCK &a = BtOConn[0].auth;
        ASSERT_EQ(server_world().randoms.size(), 1u);
        // For this clock value little_endian gives 06 05 04 03 02 01 00 00. The seed goes in
        // without its terminating zero, because text copies only the characters.
        const Bytes expected = md5(text(BtO_NonceSeed) + text(":") + little_endian(kNowMs) +
                                   server_world().randoms[0]);
        EXPECT_EQ(Bytes(a.ownNonce, a.ownNonce + 16), expected);
        // Options 0 and no realm: the nonce triplet alone.
        EXPECT_EQ(Bytes(a.challenge, a.challenge + a.challengeLength),
                  (Bytes{0x00, 0x10} + expected));
        EXPECT_TRUE(obex_logged("[00]: Saved Digest Challenge for next packet"));
        // The same millisecond again: the randomness alone makes it another nonce.
        ASSERT_EQ(BtO_AUTH_AddChallenge(0, 1, 1, "Drone"), 1u);
        EXPECT_NE(Bytes(a.ownNonce, a.ownNonce + 16), expected);
        // The nonce triplet fills bytes 0 to 17 (tag, length, 16 bytes), so the rest starts at 18.
        // The two arguments of 1 become one options byte of 3, and the realm goes out with length
        // 5, the bare text with no charset byte before it.
        EXPECT_EQ(Bytes(a.challenge + 18, a.challenge + a.challengeLength),
                  (Bytes{0x01, 0x01, 0x03, 0x02, 0x05} + text("Drone")));
        EXPECT_EQ(strlen(BtO_NonceSeed), 26u);
    });
}

TEST_F(Auth, ChallengeExtraction)
{
    testing_board::in_fresh_process([&] {
        BTO_CONN &c = open(0, BTO_ROLE_SERVER);
        const Bytes nonce(16, 0x5A);
        // The shortest header accepted here is the plain one: 3 bytes of header, 2 of triplet
        // prefix and 16 of nonce make 21. At 20 the call fails before touching the output, which
        // keeps its 0xEE. The 15-byte nonce with an options triplet makes 23, so it passes the
        // length check and fails later, with the output zeroed. A bad charset or options length is
        // only logged: the call still succeeds, with an empty realm or options of 0.
        const struct {
            const char *name;
            Bytes header;
            uint32_t result;
            Bytes nonce;
            std::string realm;
            uint8_t options;
            const char *logged;
        } cases[] = {
            {"plain", challenge(nonce), 1, nonce, "", 0, nullptr},
            {"options and ASCII realm", challenge(nonce, 3, Bytes{0x00} + text("home")), 1, nonce,
             "home", 3, nullptr},
            {"20-byte header", byte_sequence(0x4D, Bytes{0x00, 0x0F} + Bytes(15, 1)), 0,
             Bytes(16, 0xEE), "", 0, "[00]: ERROR Incorrect AUTH headerlength (len:20)"},
            {"nonce of 15",
             byte_sequence(0x4D, Bytes{0x00, 0x0F} + Bytes(15, 1) + Bytes{0x01, 1, 1}), 0,
             Bytes(16, 0), "", 0, nullptr},
            {"unknown charset", challenge(nonce, -1, Bytes{0x10} + text("home")), 1, nonce, "", 0,
             "Unknown Realm Charset (16)"},
            {"options of two bytes",
             byte_sequence(0x4D, Bytes{0x00, 0x10} + nonce + Bytes{0x01, 2, 1, 1}), 1, nonce, "", 0,
             "[00]: AUTH Option Field length ERROR (len:2)"},
        };
        for (const auto &k : cases) {
            SCOPED_TRACE(k.name);
            BTO_PACKET *p = packet_of(0, k.header);
            uint16_t at = 0, size = 0;
            ASSERT_EQ(BtO_PACKET_FindHeader(p, 0x4D, &at, &size), 1u);
            uint8_t out[16];
            // The fill value tells an output left alone from one that was zeroed; likewise "stale"
            // shows that a challenge without a realm clears the caller's string.
            memset(out, 0xEE, sizeof out);
            char realm[32] = "stale";
            uint8_t options = 0xEE;
            EXPECT_EQ(BtO_AUTH_ExtractChallenge(0, at, size, out, realm, &options, p), k.result);
            EXPECT_EQ(Bytes(out, out + 16), k.nonce);
            // Realm and options are compared only after success; for a failed call just the nonce
            // buffer is pinned down.
            if (k.result == 1) {
                EXPECT_EQ(std::string(realm), k.realm);
                EXPECT_EQ(options, k.options);
            }
            if (k.logged != nullptr) {
                EXPECT_TRUE(obex_logged(k.logged));
            }
            BtO_PACKET_Free(p);
        }
        (void)c;
    });
}

TEST_F(Auth, TripletsAndRealms)
{
    testing_board::in_fresh_process([&] {
        // The first triplet takes 2 + 16 = 18 bytes, so the one tagged 0x02 starts at offset 18.
        // The search returns the offset of the tag itself, and 0xFFFF when the tag is absent.
        Bytes data = Bytes{0x00, 16} + Bytes(16, 9) + Bytes{0x02, 3, 'a', 'b', 'c'};
        EXPECT_EQ(BtO_AUTH_FindTriplet(data.data(), static_cast<uint16_t>(data.size()), 0x02), 18u);
        EXPECT_EQ(BtO_AUTH_FindTriplet(data.data(), static_cast<uint16_t>(data.size()), 0x01),
                  0xFFFFu);
        uint8_t triplet[8];
        // The result is the number of bytes written: tag, length and two characters make 4. A null
        // destination yields 0.
        EXPECT_EQ(BtO_AUTH_AddTriplet(triplet, 1, 2, "xy"), 4u);
        EXPECT_EQ(BtO_AUTH_AddTriplet(nullptr, 1, 2, "xy"), 0u);
        // The first realm byte is the charset and is not copied. The destination size includes the
        // terminator, so "garden" into 4 bytes becomes "gar". Charsets 1 and 255 are logged as
        // unsupported but their bytes are still copied, while 16 gives an empty string.
        const struct {
            Bytes realm;
            uint32_t destSize;
            std::string out;
            const char *logged;
        } cases[] = {
            {Bytes{0x00} + text("garden"), 32, "garden", nullptr},
            {Bytes{0x00} + text("garden"), 4, "gar", nullptr},
            {Bytes{0x01} + text("ab"), 32, "ab", "Unsupported Realm Charset (1)"},
            {Bytes{0xFF} + text("ab"), 32, "ab", "Unsupported Realm Charset (255)"},
            {Bytes{0x10} + text("ab"), 32, "", "Unknown Realm Charset (16)"},
            {Bytes{}, 32, "", nullptr},
        };
        for (const auto &k : cases) {
            SCOPED_TRACE(k.out);
            char dest[40];
            memset(dest, 0x7E, sizeof dest);
            // An empty vector's data() may be null, so the empty case passes the address of a real
            // byte with size 0.
            const uint8_t none = 0;
            BtO_AUTH_CovertRealmToUTF8(dest, k.destSize, k.realm.empty() ? &none : k.realm.data(),
                                       static_cast<uint32_t>(k.realm.size()));
            EXPECT_EQ(std::string(dest), k.out);
            if (k.realm.empty()) {
                EXPECT_EQ(dest[1], 0x7E); // nothing beyond the terminator
            }
            if (k.logged != nullptr) {
                EXPECT_TRUE(obex_logged(k.logged));
            }
        }
    });
}

// The peer refuses the first Connect with 0xC1 and a challenge, and the stack must repeat the
// Connect by itself with the digest. The peer's second verdict then decides between the connected
// and the failed event; a second 0xC1 ends the attempt.
TEST_F(Auth, AClientChallengedByItsPeerAnswersWithTheDefaultPassword)
{
    testing_board::in_fresh_process([&] {
        const Bytes n1(16, 0x31);
        const struct {
            const char *name;
            uint8_t verdict;
            uint32_t event;
        } cases[] = {{"accepted", 0xA0, BTO_EVT_CONNECTED},
                     {"refused again", 0xC1, BTO_EVT_CONNECT_FAILED}};
        for (const auto &k : cases) {
            SCOPED_TRACE(k.name);
            const uint16_t slot = client();
            open_link(slot);
            ASSERT_EQ(BtO_API_SendConnectRequest(BTO_CONN_ID_BASE + slot, nullptr, nullptr, 0), 1u);
            const Bytes again = exchange(connect_response(0xC1, 0x1F78, challenge(n1)));
            // Seven bytes are skipped to reach the headers of a Connect: opcode, two of length,
            // version, flags and two of packet size.
            EXPECT_EQ(header_payload(again, 0x4E, 7), (Bytes{0x00, 0x10} + digest_of(n1)));
            EXPECT_EQ(BtOConn[slot].clientSubState, BTO_CLSUBST_AUTH);
            // Counting the events before the verdict makes the next one heard the verdict's own.
            const size_t heard = obex_bench::heard().of(slot).size();
            deliver(connect_response(k.verdict, 0x1F78));
            EXPECT_EQ(events(slot, heard + 1).back().event, k.event);
            if (k.verdict == 0xC1) {
                EXPECT_TRUE(obex_logged("Authentication failed. (Wrong password?)"));
            }
            EXPECT_EQ(BtOConn[slot].auth.pending, 0u);
            peer_leaves();
            EXPECT_TRUE(
                obex_bench::settle([&] { return BtOConn[slot].state == BTO_SLOT_DISPOSED; }));
            // The test confirms the disposal itself here, whereas the server profile does so
            // inside its callback.
            EXPECT_EQ(BtO_CORE_ConfirmDispose(slot), 1u);
        }
        EXPECT_FALSE(logs_hold("4867"));
    });
}

// One 0xC1 answer carries both the stack's digest for the peer's nonce and a challenge of its own.
// The accept-service manager is asked only once the peer has answered that challenge correctly.
TEST_F(Auth, AServerChallengedByItsPeerChallengesBack)
{
    testing_board::in_fresh_process([&] {
        const Bytes n1(16, 0x47);
        const struct {
            const char *name;
            bool right;
            uint8_t answer;
        } cases[] = {{"right answer", true, 0xA0}, {"wrong answer", false, 0xC1}};
        for (const auto &k : cases) {
            SCOPED_TRACE(k.name);
            // Both cases share one world, so the record is emptied for the counts below to concern
            // this connection alone.
            server_world().accepts.clear();
            const uint16_t slot = incoming();
            const Bytes first = exchange(connect_request(0x1F00, challenge(n1)));
            EXPECT_EQ(first[0], 0xC1);
            EXPECT_EQ(header_payload(first, 0x4E, 7), (Bytes{0x00, 0x10} + digest_of(n1)));
            const Bytes ours = header_payload(first, 0x4D, 7);
            // Tag, length and 16 bytes make 18. The check must stop the case here, since the next
            // line steps two bytes into the payload.
            ASSERT_EQ(ours.size(), 18u); // no options, no realm
            EXPECT_TRUE(server_world().accepts.empty());
            const Bytes n2(ours.begin() + 2, ours.end());
            // The wrong answer is well formed and uses the right nonce; only the password, 0000,
            // differs.
            const Bytes digest = k.right ? digest_of(n2) : md5(n2 + text(":0000"));
            EXPECT_EQ(exchange(connect_request(0x1F00, digest_response(digest)))[0], k.answer);
            EXPECT_EQ(server_world().accepts.size(), k.right ? 1u : 0u);
            if (k.right) {
                EXPECT_EQ(server_world().accepts[0], "16 1 0");
            }
            link_lost(slot);
        }
        EXPECT_FALSE(logs_hold("4867"));
    });
}

} // namespace
