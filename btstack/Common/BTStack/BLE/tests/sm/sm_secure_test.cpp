// LE Secure Connections against the scripted SMP peer in both roles: Just Works, Numeric
// Comparison, Passkey Entry over its 20 rounds, and the failures of each stage.
#include "sm_bench.h"

#include "smp_crypto.h"

namespace
{

using azurn_testing::SmpPeer;
using sm_bench::Bytes;
using sm_bench::kUser;

// Runs whole Secure Connections pairings against the scripted peer and checks the outcome on both
// sides. Each scenario sets the stack's configuration, makes the link, gives the peer its config
// and the callback that plays the stack's user, then calls pair(); a successful one ends in
// completed(), which compares the peer's key, the stored record and the security level. The
// configuration has to come before pair(), since the pairing PDUs carry it. The tests at the end
// break one stage each and look at the failure reason.
class Secure : public sm_bench::SmBench
{
  protected:
    // The stack paired with the peer by Secure Connections, the stack central or not.
    SmpPeer::Outcome pair(SmpPeer &peer, uint8_t stackCentral)
    {
        // As central the stack has to begin, so its Pairing Request is under way when the peer's
        // script starts; as responder it waits for the peer's request.
        if (stackCentral != 0) {
            EXPECT_EQ(BLE_SM_StartSecurity(kUser, 0), 0u);
        }
        return peer.pair();
    }
    // Runs inside peer.pair() with the number the peer computed. It returns true even for yes ==
    // 0, so that a refusal comes from the stack's user alone.
    static std::function<bool(uint32_t)> user_answers(uint32_t yes)
    {
        return [yes](uint32_t value) {
            EXPECT_TRUE(posted(MBLE_PASSKEY_CONFIRM));
            uint32_t shown = 0;
            EXPECT_EQ(BLE_SM_GetPasskey(kUser, &shown), 0u);
            EXPECT_EQ(shown, value) << "both sides show one number";
            BLE_SM_ConfirmPasskey(kUser, yes);
            return true;
        };
    }
    // Waits until the stack asks before typing, as a passkey without a waiting pairing is refused.
    // The value returned is the one the peer works with, which lets a test make the two differ.
    static std::function<uint32_t()> stack_types(uint32_t typed, uint32_t peers)
    {
        return [typed, peers] {
            EXPECT_TRUE(posted(MBLE_PASSKEY_INPUT));
            BLE_SM_SetPasskey(kUser, typed);
            return peers;
        };
    }
    void just_works(uint8_t central)
    {
        BLE_SM_EnableSecureConnection();
        SmpPeer peer = link(central);
        peer.config = {3, 0, 0x09, 16, 0x07, 0x07};
        const SmpPeer::Outcome out = pair(peer, central);
        EXPECT_EQ(out.method, 'J');
        if (central == 0) {
            EXPECT_EQ(out.response, (Bytes{0x02, 0x03, 0x00, 0x09, 0x10, 0x06, 0x07}))
                << "no EncKey in SC";
        }
        completed(peer, out, 0, 2);
    }
    void numeric_comparison(uint8_t central, uint8_t io, uint8_t keySize)
    {
        BLE_SM_EnableSecureConnection();
        ASSERT_EQ(BLE_SM_EnableMITM(io), 1u);
        SmpPeer peer = link(central);
        peer.config = {io, 0, 0x0D, keySize, 0x02, 0x02};
        peer.numeric = user_answers(1);
        const SmpPeer::Outcome out = pair(peer, central);
        EXPECT_EQ(out.method, 'N');
        completed(peer, out, 1, 4);
    }
    // 999999 is 0xF423F: it needs all 20 bits, the top one is set, and it has both ones and zeros,
    // so a skipped or shifted round would not match.
    void passkey_999999(uint8_t central)
    {
        BLE_SM_EnableSecureConnection();
        ASSERT_EQ(BLE_SM_EnableMITM(4), 1u);
        SmpPeer peer = link(central);
        peer.config = {0, 0, 0x0D, 16, 0x00, 0x00}; // the peer only shows
        peer.passkey = stack_types(999999, 999999);
        const SmpPeer::Outcome out = pair(peer, central);
        EXPECT_EQ(out.method, 'P');
        completed(peer, out, 1, 4);
        EXPECT_TRUE(testing_drivers::logged_containing("BT_SM", "MATCHING n°20"));
    }
    void completed(const SmpPeer &peer, const SmpPeer::Outcome &out, uint8_t authenticated,
                   uint32_t level)
    {
        EXPECT_TRUE(peer.errors.empty()) << peer.errors.front();
        EXPECT_TRUE(out.secureConnections);
        EXPECT_TRUE(out.encrypted) << "the new LTK reaches the controller";
        // Waits for the secured state before the record and the level are read, since the stack
        // gets there on its own thread.
        ASSERT_TRUE(reaches(BLE_SM_STATE_SECURED));
        const BLE_SM_PAIRING_INFO r = stored();
        EXPECT_EQ(r.authenticated, authenticated);
        EXPECT_EQ(r.secureConnections, 1);
        // Secure Connections derives one LTK for both directions, so the two halves of the record
        // hold the same key, and EDIV, which legacy pairing uses to pick a key, stays zero.
        EXPECT_EQ(memcmp(r.local.ltk, r.peer.ltk, 16), 0);
        EXPECT_EQ(Bytes(r.local.ltk, r.local.ltk + 16), out.key);
        EXPECT_EQ(r.local.ediv[0] | r.local.ediv[1] | r.peer.ediv[0] | r.peer.ediv[1], 0);
        EXPECT_EQ(BLE_SM_GetSecurityLevel(kUser, 0), level);
    }
};

TEST_F(Secure, JustWorksWithTheStackAsResponderIsUnauthenticated)
{
    just_works(0);
}

TEST_F(Secure, JustWorksWithTheStackAsInitiatorIsUnauthenticated)
{
    just_works(1);
}

TEST_F(Secure, NumericComparisonWithTheStackAsResponder)
{
    numeric_comparison(0, 1, 16);
}

TEST_F(Secure, NumericComparisonWithTheStackAsInitiator)
{
    numeric_comparison(1, 4, 12);
    // The key is cut to the smaller of the two sizes: 16 - 12 leaves 4 cleared octets, which the
    // slot holds at the front.
    EXPECT_EQ(Bytes(slot().pairing.local.ltk, slot().pairing.local.ltk + 4), Bytes(4, 0))
        << "key size 12";
}

TEST_F(Secure, PasskeyRoundsFollowEveryBitOf999999WithTheStackAsResponder)
{
    passkey_999999(0);
}

TEST_F(Secure, PasskeyRoundsFollowEveryBitOf999999WithTheStackAsInitiator)
{
    passkey_999999(1);
}

// The peer works with 999999 + 1048576 = 2048575, whose low 20 bits equal those of 999999. All the
// rounds therefore match, and the difference first shows in the check values, before a key is
// given to the controller.
TEST_F(Secure, ACheckValueFromAnotherPasskeyFailsWith11)
{
    BLE_SM_EnableSecureConnection();
    ASSERT_EQ(BLE_SM_EnableMITM(4), 1u);
    SmpPeer peer = link(0);
    peer.config = {0, 0, 0x0D, 16, 0, 0};
    // Bit 20 and above take part in no round, only in the check values.
    peer.passkey = stack_types(999999, 999999 | 1u << 20);
    const SmpPeer::Outcome out = pair(peer, 0);
    EXPECT_EQ(out.failed, 11);
    EXPECT_TRUE(reaches(BLE_SM_STATE_CONNECTED));
    EXPECT_TRUE(sent(0x201A).empty());
}

TEST_F(Secure, TheUsersNoFailsWith12)
{
    BLE_SM_EnableSecureConnection();
    ASSERT_EQ(BLE_SM_EnableMITM(1), 1u);
    SmpPeer peer = link(0);
    peer.config = {1, 0, 0x0D, 16, 0, 0};
    peer.numeric = user_answers(0);
    EXPECT_EQ(pair(peer, 0).failed, 12);
    EXPECT_TRUE(posted(MBLE_PAIRING_FAILED));
}

// Played by hand, because the peer's own script would send a real key. The refusal comes right
// after the Public Key PDU, ahead of any confirm or random.
TEST_F(Secure, APointOffTheCurveFailsWith8)
{
    BLE_SM_EnableSecureConnection();
    SmpPeer peer = link(0);
    peer.send({0x01, 0x03, 0x00, 0x09, 0x10, 0x07, 0x07});
    ASSERT_EQ(peer.next().at(0), 0x02);
    peer.send(smp::public_key(Bytes(32, 0x01), Bytes(32, 0x02)));
    EXPECT_EQ(peer.next(), (Bytes{0x05, 0x08}));
    EXPECT_TRUE(testing_drivers::logged_containing("BT_SM", "INVALID PUBLIC KEY"));
}

} // namespace
