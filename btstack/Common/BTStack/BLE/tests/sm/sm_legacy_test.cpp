// Legacy pairing against the scripted SMP peer in both roles: the exchanged PDUs, the STK the
// controller gets, key distribution and the stored record; re-encryption of a bond.
#include "sm_bench.h"

#include "smp_crypto.h"

namespace
{

using azurn_testing::SmpPeer;
using sm_bench::Bytes;
using sm_bench::kUser;

// Runs the stack against the scripted peer and compares the PDUs, the encryption commands given to
// the controller and the stored record. Most full pairings go through pair(), while the refusal
// and passkey-range cases send single PDUs to stop at a chosen point. When the stack is central,
// security has to be started before the peer can expect a request; as peripheral the stack waits
// for the peer's. The passkey is handed to the peer as a callback, because a number the stack
// draws exists only once pairing is under way. The re-encryption tests plant a bond first and then
// use its keys without pairing.
class Legacy : public sm_bench::SmBench
{
  protected:
    // Runs one passkey pairing up to the secured state. EnableMITM comes before StartSecurity so
    // that the stack's request already carries the IO capability and the MITM demand. Success
    // means an authenticated record and security level 3, where Just Works gives 0 and level 2.
    void passkey_pairing(uint8_t stackCentral, uint8_t stackIo, uint8_t peerIo,
                         std::function<uint32_t()> passkey)
    {
        SmpPeer peer = link(stackCentral);
        ASSERT_EQ(BLE_SM_EnableMITM(stackIo), 1u);
        // The fields follow the PDU: IO capability, OOB flag, AuthReq, largest key size, initiator
        // keys, responder keys. AuthReq 0x05 is bonding with MITM protection.
        peer.config = {peerIo, 0, 0x05, 16, 0x00, 0x01};
        peer.passkey = std::move(passkey);
        if (stackCentral != 0) {
            ASSERT_EQ(BLE_SM_StartSecurity(kUser, 1), 0u);
        }
        const SmpPeer::Outcome out = peer.pair();
        // The streamed text is evaluated only after a failure, so front() is not called on an
        // empty list.
        EXPECT_TRUE(peer.errors.empty()) << peer.errors.front();
        EXPECT_EQ(out.method, 'P');
        EXPECT_TRUE(out.encrypted);
        ASSERT_TRUE(reaches(BLE_SM_STATE_SECURED));
        EXPECT_EQ(stored().authenticated, 1);
        EXPECT_EQ(BLE_SM_GetSecurityLevel(kUser, 0), 3u);
    }
    // Passkey hooks of the peer: the stack shows the number, or the stack's user types it.
    std::function<uint32_t()> stack_displays()
    {
        // The number is asked for after the display message, which shows that the stack has drawn
        // it.
        return [] {
            EXPECT_TRUE(posted(MBLE_PASSKEY_DISPLAY));
            uint32_t v = 0;
            EXPECT_EQ(BLE_SM_GetPasskey(kUser, &v), 0u);
            return v;
        };
    }
    // value is what the peer calculates with, typed what the stack's user enters; the pairing
    // succeeds when they are equal.
    std::function<uint32_t()> stack_types(uint32_t value, uint32_t typed)
    {
        return [value, typed] {
            EXPECT_TRUE(posted(MBLE_PASSKEY_INPUT));
            BLE_SM_SetPasskey(kUser, typed);
            return value;
        };
    }
};

TEST_F(Legacy, JustWorksWithTheStackAsResponder)
{
    SmpPeer peer = link(0);
    // Every draw (local random, LTK, CSRK, Rand, EDIV) has 0 where the EDIV is taken.
    for (uint8_t i = 1; i <= 12; ++i)
        fake_.choose_rand(Bytes{i, i, i, i, 0, 0, i, i});
    peer.config = {4, 0, 0x01, 16, 0x07, 0x07};
    const SmpPeer::Outcome out = peer.pair();
    EXPECT_TRUE(peer.errors.empty()) << peer.errors.front();
    EXPECT_EQ(out.response, (Bytes{0x02, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}));
    EXPECT_TRUE(out.encrypted) << "the STK answers the key request";
    ASSERT_TRUE(reaches(BLE_SM_STATE_SECURED));
    const Bytes &master = out.keys.at(0x07);
    // Opcode 0x07 is Master Identification, with the EDIV low byte first in bytes 1 and 2.
    EXPECT_EQ(master[1] | master[2] << 8, 1) << "EDIV 0 becomes 1";
    const BLE_SM_PAIRING_INFO record = stored();
    EXPECT_EQ(memcmp(&record, &slot().pairing, sizeof record), 0) << "one 156-byte record";
    // Three distributed keys set five flags: the encryption key brings LTK and EDIV with Rand, the
    // identity key brings IRK and address, the signing key brings CSRK.
    EXPECT_EQ(record.local.keys, 0x1F);
    EXPECT_EQ(record.peer.keys, 0x1F);
    EXPECT_EQ(record.authenticated, 0);
    EXPECT_EQ(record.keySize, 16);
    EXPECT_EQ(Bytes(record.peer.ltk, record.peer.ltk + 16), peer.ltk);
    EXPECT_EQ(BLE_SM_GetSecurityLevel(kUser, 0), 2u);
    EXPECT_TRUE(posted(MBLE_SECURITY_ENABLED));
}

TEST_F(Legacy, JustWorksWithTheStackAsInitiator)
{
    SmpPeer peer = link(1);
    peer.config = {3, 0, 0x01, 10, 0x05, 0x03}; // keys the responder offers less than asked
    ASSERT_EQ(BLE_SM_StartSecurity(kUser, 0), 0u);
    const SmpPeer::Outcome out = peer.pair();
    EXPECT_TRUE(peer.errors.empty()) << peer.errors.front();
    EXPECT_EQ(out.request, (Bytes{0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}));
    EXPECT_TRUE(out.encrypted);
    // LE Start Encryption: handle, Rand, EDIV, then the STK least significant byte first.
    const Bytes start = sent(0x2019).at(0);
    // 2 bytes of handle, 8 of Rand, 2 of EDIV and 16 of key make 28, so the key starts at byte 12.
    // Its ten remaining bytes fill 12 to 21 and the six cleared ones, the most significant, come
    // last.
    ASSERT_EQ(start.size(), 28u);
    EXPECT_EQ(Bytes(start.begin() + 12, start.end()), Bytes(out.key.rbegin(), out.key.rend()));
    EXPECT_EQ(Bytes(start.begin() + 22, start.end()), Bytes(6, 0)) << "shortened to 10 bytes";
    ASSERT_TRUE(reaches(BLE_SM_STATE_SECURED));
    // The responder distributed first: the stack's keys came after the peer's last one.
    EXPECT_EQ(out.keys.count(0x06), 1u);
    // The response allows the initiator 0x05, encryption and signing; the identity bit 0x02 is
    // missing, so no Identity Information (0x08) may be sent.
    EXPECT_EQ(out.keys.count(0x08), 0u) << "only the keys the response gave the initiator";
    const BLE_SM_PAIRING_INFO record = stored();
    EXPECT_EQ(record.peer.keys,
              BLE_SM_KEY_LTK | BLE_SM_KEY_EDIV_RAND | BLE_SM_KEY_IRK | BLE_SM_KEY_IDENTITY);
    EXPECT_EQ(record.local.keys, BLE_SM_KEY_LTK | BLE_SM_KEY_EDIV_RAND | BLE_SM_KEY_CSRK);
    EXPECT_EQ(record.keySize, 10);
    // The record keeps the LTK most significant byte first, so the six cleared bytes are at the
    // front here.
    EXPECT_EQ(Bytes(record.local.ltk, record.local.ltk + 6), Bytes(6, 0))
        << "a local LTK is shortened";
}

TEST_F(Legacy, PasskeyWithTheStackAsResponderShowingIt)
{
    // The peer's capability 2 is a keyboard without display, so the stack, which has both, must
    // show the number.
    passkey_pairing(0, 4, 2, stack_displays());
}

TEST_F(Legacy, PasskeyWithTheStackAsInitiatorTypingIt)
{
    // The peer's capability 0 is a display alone, so the number has to be typed on the stack's
    // side.
    passkey_pairing(1, 4, 0, stack_types(123456, 123456));
}

// The low 20 bits of the draw are taken, and a result above 999999 loses its top bit: 1000000
// becomes 475712. What remains is at most 524287, so it fits six digits. The cases with 0xABC00000
// show that the upper twelve bits do not count.
TEST_F(Legacy, ADrawnPasskeyAbove999999KeepsItsLow19Bits)
{
    SmpPeer peer = link(0);
    ASSERT_EQ(BLE_SM_EnableMITM(4), 1u); // the stack responder shows, the peer types
    const struct {
        uint32_t drawn; // the first four random bytes, little-endian
        uint32_t shown;
    } cases[] = {
        {123456, 123456},
        {999999, 999999},
        {1000000, 1000000 & 0x7FFFF},
        {0xFFFFF, 0x7FFFF},
        {0xABC00000 | 999999, 999999},
        {0xABC00000 | 1000000, 1000000 & 0x7FFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.drawn);
        // Without this, posted() would be satisfied by the display message of the previous case.
        azurn_testing::clear_le_module_messages();
        fake_.choose_rand(Bytes{static_cast<uint8_t>(c.drawn), static_cast<uint8_t>(c.drawn >> 8),
                                static_cast<uint8_t>(c.drawn >> 16),
                                static_cast<uint8_t>(c.drawn >> 24), 0, 0, 0, 0});
        // Sent by hand instead of through pair(), because the exchange has to stop once the number
        // is shown.
        peer.send({0x01, 0x02, 0x00, 0x05, 0x10, 0x00, 0x00});
        ASSERT_EQ(peer.next().at(0), 0x02);
        ASSERT_TRUE(posted(MBLE_PASSKEY_DISPLAY));
        uint32_t shown = 0;
        EXPECT_EQ(BLE_SM_GetPasskey(kUser, &shown), 0u);
        EXPECT_EQ(shown, c.shown);
        // A random out of turn ends this pairing; the next starts on the same link.
        peer.send(smp::value(smp::PairingRandom, Bytes(16, 0)));
        EXPECT_EQ(peer.next(), (Bytes{0x05, 0x08}));
        // The next request must not meet the pairing that is still being torn down.
        ASSERT_TRUE(reaches(BLE_SM_STATE_CONNECTED));
    }
}

TEST_F(Legacy, AConfirmFromAnotherPasskeyFailsWith4)
{
    SmpPeer peer = link(0);
    ASSERT_EQ(BLE_SM_EnableMITM(4), 1u);
    peer.config = {2, 0, 0x05, 16, 0, 1};
    const auto shown = stack_displays();
    // Flipping the lowest bit gives a different number that is still at most 999999, for example
    // 123457 for 123456.
    peer.passkey = [&] { return shown() ^ 1; };
    EXPECT_EQ(peer.pair().failed, 4);
    EXPECT_TRUE(reaches(BLE_SM_STATE_CONNECTED));
    // 0x201A is the reply that hands the controller a key; a failed confirm must not get that far.
    EXPECT_TRUE(sent(0x201A).empty());
    EXPECT_TRUE(posted(MBLE_PAIRING_FAILED));
}

TEST_F(Legacy, AResponseOfferingMoreKeysThanAskedFailsWith10)
{
    SmpPeer peer = link(1);
    BLE_SM_SetMasterKeyDistrib(0x03);
    ASSERT_EQ(BLE_SM_StartSecurity(kUser, 0), 0u);
    ASSERT_EQ(peer.next(), (Bytes{0x01, 0x03, 0x00, 0x01, 0x10, 0x03, 0x07}));
    // The request allowed the initiator 0x03; 0x07 adds the signing bit 0x04, which was not asked
    // for.
    peer.send({0x02, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07});
    EXPECT_EQ(peer.next(), (Bytes{0x05, 0x0A}));
    EXPECT_TRUE(testing_drivers::logged_containing("BT_SM", "initiator key distribution"));
}

TEST_F(Legacy, BadRequestParametersAreRefused)
{
    SmpPeer peer = link(0);
    // Each request differs from an acceptable one in a single field: a reserved bonding value, a
    // key size above 16, an IO capability past the last one, 4. The key size has its own reason,
    // 0x06; the others get Invalid Parameters, 0x0A.
    const struct {
        const char *name;
        Bytes request;
        uint8_t reason;
    } cases[] = {
        {"AuthReq 0x02", {0x01, 0x03, 0x00, 0x02, 0x10, 0x07, 0x07}, 0x0A},
        {"key size 17", {0x01, 0x03, 0x00, 0x01, 0x11, 0x07, 0x07}, 0x06},
        {"IO capability 5", {0x01, 0x05, 0x00, 0x01, 0x10, 0x07, 0x07}, 0x0A},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        peer.send(c.request);
        EXPECT_EQ(peer.next(), (Bytes{0x05, c.reason}));
        EXPECT_TRUE(reaches(BLE_SM_STATE_CONNECTED));
    }
}

class Reencryption : public sm_bench::SmBench
{
  protected:
    // Each key and Rand has its own fill byte, so a command shows which one was used. The local
    // set answers key requests when the stack is peripheral, the peer set starts encryption when
    // it is central. The EDIVs are stored low byte first: 0x2346 local, 0x0010 peer.
    static BLE_SM_PAIRING_INFO a_bond()
    {
        BLE_SM_PAIRING_INFO r{};
        memset(r.local.ltk, 0x11, 16);
        memset(r.peer.ltk, 0x22, 16);
        memset(r.local.rand, 0x33, 8);
        memset(r.peer.rand, 0x44, 8);
        r.local.ediv[0] = 0x46;
        r.local.ediv[1] = 0x23;
        r.peer.ediv[0] = 0x10;
        r.local.keys = r.peer.keys = BLE_SM_KEY_LTK | BLE_SM_KEY_EDIV_RAND;
        r.keySize = 16;
        return r;
    }
};

TEST_F(Reencryption, ResponderChecksEdivAndRand)
{
    SmpPeer peer = link(0);
    bond(a_bond());
    // 0x2345 is 9029, one below the bond's 9030, while the Rand is right. The next request has the
    // EDIV right and the Rand wrong, so each check is tested alone, and neither refusal stops the
    // matching request after them.
    EXPECT_TRUE(peer.request_key(0x2345, Bytes(8, 0x33)).empty());
    EXPECT_TRUE(
        testing_drivers::logged_containing("BT_SM", "ediv not matching (Rx 9029 | expected 9030)"));
    EXPECT_EQ(sent(0x201B).size(), 1u);
    EXPECT_TRUE(peer.request_key(0x2346, Bytes(8, 0x34)).empty()) << "rand not matching";
    EXPECT_EQ(peer.request_key(0x2346, Bytes(8, 0x33)), Bytes(16, 0x11));
    EXPECT_TRUE(reaches(BLE_SM_STATE_SECURED));
}

TEST_F(Reencryption, StartEncryptionCarriesTheCoresSampleInItsByteOrder)
{
    // The returned peer is dropped, because a bonded key leads to encryption without any SMP PDU.
    link(1);
    // The Core's LE encryption sample: LTK 4C68384139F574D836BCF34E9DFB01BF, EDIV 0x2474,
    // Rand ABCDEF1234567890.
    BLE_SM_PAIRING_INFO r{};
    const Bytes ltk{0x4C, 0x68, 0x38, 0x41, 0x39, 0xF5, 0x74, 0xD8,
                    0x36, 0xBC, 0xF3, 0x4E, 0x9D, 0xFB, 0x01, 0xBF};
    const Bytes rand{0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x90};
    memcpy(r.peer.ltk, ltk.data(), 16);
    memcpy(r.peer.rand, rand.data(), 8);
    r.peer.ediv[0] = 0x74;
    r.peer.ediv[1] = 0x24;
    r.peer.keys = BLE_SM_KEY_LTK | BLE_SM_KEY_EDIV_RAND;
    bond(r);
    ASSERT_EQ(BLE_SM_StartSecurity(kUser, 0), 0u);
    ASSERT_TRUE(fake_.wait_command(0x2019, std::chrono::seconds(10)));
    // Rand and LTK are stored most significant byte first and go out reversed; the EDIV is already
    // low byte first and goes out as stored.
    EXPECT_EQ(sent(0x2019).at(0), (Bytes{0x41, 0x00, 0x90, 0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB,
                                         0x74, 0x24, 0xBF, 0x01, 0xFB, 0x9D, 0x4E, 0xF3, 0xBC, 0x36,
                                         0xD8, 0x74, 0xF5, 0x39, 0x41, 0x38, 0x68, 0x4C}));
    EXPECT_TRUE(reaches(BLE_SM_STATE_SECURED)) << "the controller's Encryption Change";
}

TEST_F(Reencryption, AFailureRetriesOnceAndKeepsTheStoredBond)
{
    SmpPeer peer = link(1);
    const BLE_SM_PAIRING_INFO record = a_bond();
    bond(record);
    // The peer has lost the key: encryption ends off.
    fake_.script(0x2019, azurn_testing::Script::handle([](azurn_testing::FakeController &f,
                                                          const azurn_testing::HciCommand &c) {
                     f.command_status(0x2019, 0);
                     // Encryption Change with status 0x06, key missing, for the handle taken from
                     // the command, and encryption off.
                     f.inject_event(0x08, {0x06, c.params[0], c.params[1], 0x00});
                 }));
    ASSERT_EQ(BLE_SM_StartSecurity(kUser, 0), 0u);
    EXPECT_EQ(peer.next().at(0), 0x01) << "a new Pairing Request";
    const Bytes first = fake_.commands(0x2019).at(0).params;
    // As central the stack must use the peer's Rand, EDIV and LTK, not its own; the fill bytes
    // 0x44 and 0x22 tell them apart.
    EXPECT_EQ(Bytes(first.begin() + 2, first.begin() + 10), Bytes(8, 0x44)) << "the peer's Rand";
    EXPECT_EQ(first[10], 0x10);
    EXPECT_EQ(Bytes(first.begin() + 12, first.end()), Bytes(16, 0x22));
    const BLE_SM_PAIRING_INFO kept = stored();
    EXPECT_EQ(memcmp(&kept, &record, sizeof kept), 0)
        << "the stored bond survives a failed re-encryption";
    // The first failure leads to the retry without telling the user.
    for (const auto &p : azurn_testing::le_module_messages())
        EXPECT_NE(p.first, MBLE_PAIRING_FAILED);
    // A second failure on the same connection gives up.
    sup_mutex_lock(&slot().mutex);
    // Puts back the bond and the state but leaves the retry mark, so the next failure counts as
    // the second. The mutex is held because the stack's threads use the slot too.
    slot().pairing = record;
    slot().state = BLE_SM_STATE_CONNECTED;
    sup_mutex_unlock(&slot().mutex);
    ASSERT_EQ(BLE_SM_StartSecurity(kUser, 0), 0u);
    EXPECT_TRUE(posted(MBLE_PAIRING_FAILED));
    EXPECT_EQ(slot().retried, 0);
}

} // namespace
