// A peer breaking the protocol: each attack on pairing, played by the scripted SMP peer, is
// refused; none encrypts or changes a stored record. Also the SMP timeout, private addresses
// and signing.
#include "sm_bench.h"

#include "BLE_SM_GattClient.h"
#include "btk_buf.h"
#include "ozl/sup_timer.h"
#include "scoped_record.h"
#include "smp_crypto.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace
{

using azurn_testing::SmpPeer;
using sm_bench::Bytes;
using sm_bench::kLocal;
using sm_bench::kPeer;
using sm_bench::kUser;

// Has a scripted peer send PDUs by hand over a link to the stack, then checks the stack's reply,
// the HCI commands it issued, the slot and the stored record. link(1) makes the stack the
// initiator and link(0) the responder. For the passkey tests typing_passkey() brings a pairing to
// the point where the stack waits for its user, and HeldFailure then stops the stack in the middle
// of reporting a failure, so that BLE_SM_SetPasskey can be tried inside that window. The last
// tests call the signing, timeout and address functions directly.
class PeerAttacks : public sm_bench::SmBench
{
  protected:
    // Nothing more from the stack for a while.
    static bool silent(SmpPeer &peer) { return peer.next(std::chrono::milliseconds(300)).empty(); }
    // The first command starts encryption from the central's side and the second supplies a key
    // from the peripheral's, so both lists have to be empty whichever role the stack has.
    bool encrypted_nothing() const { return sent(0x2019).empty() && sent(0x201A).empty(); }
    // Compares the whole record bytewise, so a change in a key mask or a sign counter counts as
    // much as one in a key.
    static bool unchanged(const BLE_SM_PAIRING_INFO &before)
    {
        const BLE_SM_PAIRING_INFO now = stored();
        return memcmp(&now, &before, sizeof now) == 0;
    }
    // Pairing Request and its response, Secure Connections, the stack initiator.
    static void sc_start(SmpPeer &peer, uint8_t io)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. The link has to be
        // one made by link(1), or the stack would not be the side that sends the Pairing Request.
        ASSERT_EQ(BLE_SM_StartSecurity(kUser, 0), 0u);
        ASSERT_EQ(peer.next().at(0), 0x01);
        // The octets after the code are IO capability, OOB flag, authentication flags, key size
        // and the two key distributions. 0x0D is the legacy value 0x05 used below plus 0x08 for
        // Secure Connections.
        peer.send({0x02, io, 0x00, 0x0D, 0x10, 0x00, 0x00});
    }
    // Up to the stack's MBLE_PASSKEY_INPUT, the stack initiator typing the passkey the peer
    // shows; legacy or Secure Connections.
    void typing_passkey(SmpPeer &peer, bool secure)
    {
        if (secure)
            BLE_SM_EnableSecureConnection();
        // The configuration is set before BLE_SM_StartSecurity, whose Pairing Request offers it.
        // Capability 4 against the peer's 0 makes the peer show the passkey and the stack type it.
        ASSERT_EQ(BLE_SM_EnableMITM(4), 1u);
        if (secure) {
            sc_start(peer, 0);
            ASSERT_EQ(peer.next().at(0), 0x0C);
            // In Secure Connections the public keys are exchanged before the user is asked, so
            // without the peer's key the wait for MBLE_PASSKEY_INPUT would run out.
            const smp_crypto::KeyPair own = smp_crypto::p256_key(peer.privateKey);
            peer.send(smp::public_key(own.x, own.y));
        } else {
            ASSERT_EQ(BLE_SM_StartSecurity(kUser, 0), 0u);
            ASSERT_EQ(peer.next().at(0), 0x01);
            peer.send({0x02, 0x00, 0x00, 0x05, 0x10, 0x00, 0x00});
        }
        ASSERT_TRUE(posted(MBLE_PASSKEY_INPUT));
        ASSERT_EQ(state(), secure ? BLE_SM_STATE_PAIRING_SC_PROCESSING_PASSKEY
                                  : BLE_SM_STATE_PAIRING_PROCESSING_PASSKEY);
    }
    void passkey_refused_after_failure(bool secure);
};

// Holds the stack's thread while it tells the GATT client of a failed pairing, after the post
// of MBLE_PAIRING_FAILED and before the slot is locked again, until released; the outcome then
// goes on to the client the hold replaced. The state is shared with the stack thread, which may
// still be held after the test let it go.
class HeldFailure
{
  public:
    HeldFailure()
    {
        // Read before kHolding is registered; afterwards it would be kHolding itself, and told()
        // would call itself without end.
        s_->next = BLE_SM_GattClient();
        {
            // Published before the registration below, because told() drops an outcome for which
            // it finds no state.
            std::lock_guard<std::mutex> lock(current_lock());
            current() = s_;
        }
        record_.emplace(BLE_SM_RegisterGattClient, BLE_SM_GattClient, &kHolding);
    }
    ~HeldFailure()
    {
        // The order matters: the stack thread is let go first, then the former client is put back,
        // and only then is the state withdrawn, so an outcome arriving in between is still passed
        // on.
        release();
        record_.reset();
        std::lock_guard<std::mutex> lock(current_lock());
        current().reset();
    }
    // Returns false if no failure is told within 30 seconds. The predicate also covers a failure
    // that was held before this call began.
    bool wait_held()
    {
        std::unique_lock<std::mutex> lock(s_->mutex);
        return s_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return s_->held; });
    }
    // May be called more than once, as the destructor does after passkeys_refused_while_held().
    // The flag stays set, so a later failure is passed on without a hold.
    void release()
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->released = true;
        s_->changed.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, released = false;
        // Written once, before the state is published under current_lock(), so told() can read it
        // without taking the state's mutex.
        const BLE_SM_GATT_CLIENT *next = nullptr;
    };
    // Allocated and not freed, so a stack thread that enters told() while the program exits still
    // finds a live mutex.
    static std::mutex &current_lock()
    {
        static std::mutex &lock = *new std::mutex;
        return lock;
    }
    // The client's callback is a plain function without a context argument, so told() finds its
    // state here. There is one place, hence one HeldFailure at a time, and callers have to hold
    // current_lock().
    static std::shared_ptr<State> &current()
    {
        static std::shared_ptr<State> &held = *new std::shared_ptr<State>;
        return held;
    }
    static void told(uint32_t connIdx, uint32_t success)
    {
        std::shared_ptr<State> s;
        {
            // The lock covers only the copy. Kept during the wait below, it would block the
            // destructor; the copied pointer keeps the state alive even if the HeldFailure goes
            // first.
            std::lock_guard<std::mutex> lock(current_lock());
            s = current();
        }
        if (s == nullptr)
            return;
        // Only a failure is held; a success goes straight to the former client. The wait gives up
        // the mutex, which lets wait_held() and release() take it.
        if (success == 0) {
            std::unique_lock<std::mutex> lock(s->mutex);
            s->held = true;
            s->changed.notify_all();
            s->changed.wait(lock, [&] { return s->released; });
        }
        if (s->next != nullptr)
            s->next->securityEvent(connIdx, success);
    }
    static constexpr BLE_SM_GATT_CLIENT kHolding = {told};

    std::shared_ptr<State> s_ = std::make_shared<State>();
    // Optional, so that the constructor can register after publishing the state and the destructor
    // can unregister before withdrawing it.
    std::optional<azurn_testing::ScopedRecord<BLE_SM_GATT_CLIENT>> record_;
};

// Every passkey the user gives while the failure is being told finds no pairing.
void passkeys_refused_while_held(HeldFailure &held)
{
    const bool told = held.wait_held();
    int accepted = 0, first = -1;
    // Skipped if the failure was never told, since a passkey would then meet a live pairing. A
    // result of 8 is the refusal and anything else counts as accepted: with tries 5 and 9
    // accepted, accepted ends at 2 and first stays 5.
    for (int i = 0; told && i < 300; ++i) {
        if (BLE_SM_SetPasskey(kUser, 123456) != 8u && accepted++ == 0)
            first = i;
    }
    // Released before the expectations, so the stack thread runs on whatever they find.
    held.release();
    EXPECT_TRUE(told) << "the failure is being told";
    EXPECT_EQ(accepted, 0) << "first accepted at try " << first;
}

// The peer's PDU out of turn (Srand before Sconfirm in legacy, Cb before Ca in Secure
// Connections) makes the stack fail the pairing; nothing goes on with it.
void PeerAttacks::passkey_refused_after_failure(bool secure)
{
    SmpPeer peer = link(1);
    typing_passkey(peer, secure);
    // In place before the PDU goes out, because the failure which that PDU causes can be told at
    // any moment after it.
    HeldFailure held;
    peer.send(secure ? smp::value(smp::PairingConfirm, Bytes(16, 0x77))
                     : smp::value(smp::PairingRandom, Bytes(16, 0x5A)));
    EXPECT_EQ(peer.next(), (Bytes{0x05, 0x08}));
    passkeys_refused_while_held(held);
    EXPECT_TRUE(reaches(BLE_SM_STATE_CONNECTED));
    EXPECT_TRUE(silent(peer)) << "nothing more for the failed pairing";
}

// The callback runs while the stack's user is still being asked, and BLE_SM_ConfirmPasskey is not
// called at all, so the check value arrives ahead of any answer. Nothing was bonded before, so the
// stored record has to be still all zero at the end.
TEST_F(PeerAttacks, ADHKeyCheckBeforeTheUsersAnswerIsRefused)
{
    BLE_SM_EnableSecureConnection();
    ASSERT_EQ(BLE_SM_EnableMITM(1), 1u);
    SmpPeer peer = link(1);
    peer.config = {1, 0, 0x0D, 16, 0, 0};
    peer.numeric = [&](uint32_t) {
        EXPECT_TRUE(posted(MBLE_PASSKEY_CONFIRM));
        // Ea as the peer can make it while the stack's MacKey is still zero.
        peer.send(smp::value(smp::PairingDHKeyCheck, smp_crypto::cmac(Bytes(16, 0), Bytes(65, 0))));
        EXPECT_EQ(peer.next(), (Bytes{0x05, 0x08}));
        return false;
    };
    ASSERT_EQ(BLE_SM_StartSecurity(kUser, 0), 0u);
    peer.pair();
    EXPECT_TRUE(reaches(BLE_SM_STATE_CONNECTED));
    EXPECT_TRUE(encrypted_nothing());
    const BLE_SM_PAIRING_INFO none{};
    EXPECT_TRUE(unchanged(none));
}

// The confirm is made with c1 from the very random sent after it and from both addresses, the
// stack as initiator, so the two values match. What keeps the stack silent is its state, as no
// pairing was begun.
TEST_F(PeerAttacks, AnIdleInitiatorAnswersNoConfirm)
{
    SmpPeer peer = link(1);
    const Bytes preq{0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07},
        pres{0x02, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07};
    const Bytes random(16, 0x5A), a(kLocal.addr, kLocal.addr + 6), b(kPeer.addr, kPeer.addr + 6);
    peer.send(smp::value(smp::PairingConfirm,
                         smp_crypto::c1(Bytes(16, 0), random, preq, pres, 0, a, 0, b)));
    EXPECT_TRUE(silent(peer)) << "no random for a confirm in CONNECTED";
    peer.send(smp::value(smp::PairingRandom, random));
    EXPECT_TRUE(silent(peer));
    EXPECT_TRUE(encrypted_nothing());
    EXPECT_EQ(state(), BLE_SM_STATE_CONNECTED);
}

TEST_F(PeerAttacks, APairingRequestToTheInitiatorIsNotSupported)
{
    SmpPeer peer = link(1);
    ASSERT_EQ(BLE_SM_StartSecurity(kUser, 0), 0u);
    const Bytes sent_request = peer.next();
    peer.send({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07});
    EXPECT_EQ(peer.next(), (Bytes{0x05, 0x07}));
    // The request is an input of the confirm function c1, so a peer able to overwrite it would
    // change what the stack computes.
    EXPECT_EQ(Bytes(slot().pairingRequest, slot().pairingRequest + 7), sent_request)
        << "the request stays ours";
}

// A passkey round runs Ca, Cb, Na, Nb, with the initiator first. The stack cannot have sent Ca
// while its user has typed nothing, so a Cb at this point can belong to no round.
TEST_F(PeerAttacks, ACbBeforeTheInitiatorsCaIsRefused)
{
    BLE_SM_EnableSecureConnection();
    ASSERT_EQ(BLE_SM_EnableMITM(4), 1u);
    SmpPeer peer = link(1);
    sc_start(peer, 0); // the peer shows, the stack types
    const Bytes pka = peer.next();
    ASSERT_EQ(pka.at(0), 0x0C);
    const smp_crypto::KeyPair own = smp_crypto::p256_key(peer.privateKey);
    peer.send(smp::public_key(own.x, own.y));
    ASSERT_TRUE(posted(MBLE_PASSKEY_INPUT));
    // Cb made without the passkey, before the user typed it and before Ca.
    peer.send(smp::value(smp::PairingConfirm, Bytes(16, 0x77)));
    EXPECT_EQ(peer.next(), (Bytes{0x05, 0x08}));
    EXPECT_EQ(BLE_SM_SetPasskey(kUser, 0), 8u) << "the pairing is over";
    EXPECT_TRUE(silent(peer)) << "no Na";
}

TEST_F(PeerAttacks, APasskeyAfterOurLegacyPairingFailedIsRefused)
{
    passkey_refused_after_failure(false);
}

TEST_F(PeerAttacks, APasskeyAfterOurSecurePairingFailedIsRefused)
{
    passkey_refused_after_failure(true);
}

TEST_F(PeerAttacks, APasskeyAfterTheSmpTimeoutIsRefused)
{
    SmpPeer peer = link(1);
    typing_passkey(peer, false);
    HeldFailure held;
    // The timeout runs on a thread of its own because told() blocks its caller until release().
    // Called from the test's thread it would wait for a release that only comes later on that same
    // thread.
    std::thread timer([] { smpTimeoutCb(SUP_MSG_TIMER_ONESHOT, kUser); });
    passkeys_refused_while_held(held);
    timer.join();
    // Once the disconnect command is out the slot still exists but the pairing must not come back
    // to life, which the next call checks.
    ASSERT_TRUE(fake_.wait_command(0x0406, std::chrono::seconds(10)));
    EXPECT_EQ(BLE_SM_SetPasskey(kUser, 123456), 8u) << "until the link is gone";
    EXPECT_TRUE(silent(peer));
}

TEST_F(PeerAttacks, APasskeyAfterThePeersPairingFailedIsRefused)
{
    SmpPeer peer = link(1);
    typing_passkey(peer, false);
    peer.send({0x05, 0x01});
    ASSERT_TRUE(fake_.wait_command(0x0406, std::chrono::seconds(10)));
    EXPECT_EQ(BLE_SM_SetPasskey(kUser, 123456), 8u) << "while the link is let go";
    EXPECT_TRUE(silent(peer));
}

// The stack's key is sent back to it unaltered. It is a valid point, so a curve check alone would
// take it; the refusal has to come from its being the stack's own.
TEST_F(PeerAttacks, OurOwnPublicKeyIsRefused)
{
    BLE_SM_EnableSecureConnection();
    SmpPeer peer = link(1);
    sc_start(peer, 3);
    const Bytes pka = peer.next();
    ASSERT_EQ(pka.at(0), 0x0C);
    peer.send(pka);
    EXPECT_EQ(peer.next(), (Bytes{0x05, 0x08}));
    EXPECT_TRUE(encrypted_nothing());
}

TEST_F(PeerAttacks, KeysOutsideTheirWaitingStateChangeNothing)
{
    SmpPeer peer = link(0);
    // Each key has its own fill byte, different from the 0xEE sent below, so an overwritten field
    // shows in the comparison.
    BLE_SM_PAIRING_INFO record{};
    memset(record.peer.ltk, 0x22, 16);
    memset(record.peer.irk, 0x33, 16);
    memset(record.local.csrk, 0x44, 16);
    record.peer.identityAddress[0] = 0xA1;
    record.peer.keys = BLE_SM_KEY_LTK | BLE_SM_KEY_EDIV_RAND | BLE_SM_KEY_IRK | BLE_SM_KEY_IDENTITY;
    record.local.keys = BLE_SM_KEY_CSRK;
    bond(record);
    peer.send(smp::value(smp::EncryptionInformation, Bytes(16, 0xEE)));
    peer.send(smp::value(smp::IdentityInformation, Bytes(16, 0xEE)));
    peer.send(smp::identity_address(1, Bytes(6, 0xEE)));
    peer.send(smp::value(smp::SigningInformation, Bytes(16, 0xEE)));
    // The wait also gives the stack time to handle all four PDUs before the slot is read.
    EXPECT_TRUE(silent(peer));
    EXPECT_EQ(memcmp(&slot().pairing.peer, &record.peer, sizeof record.peer), 0)
        << "the slot keeps the bond's keys";
    // Five octets to sign and room for the 12 of the signature: a 4-octet counter and 8 octets of
    // MAC.
    uint8_t data[5 + 12] = {0xD2, 0x10, 0x00, 0x11, 0x22};
    ASSERT_EQ(BLE_SM_SignData(kUser, data, 5), 1u) << "a signed write stores the record";
    const BLE_SM_PAIRING_INFO now = stored();
    EXPECT_EQ(memcmp(&now.peer, &record.peer, sizeof record.peer), 0);
}

// Feeds 17 codes at 65 lengths, 1105 PDUs, straight into BLE_SM_DataCb. The longest length is that
// of a Public Key PDU, one code octet and 64 of key. Each buffer is allocated at the exact length
// and stays the test's to free.
TEST_F(PeerAttacks, EveryCodeAtEveryLength)
{
    SmpPeer peer = link(0);
    for (uint8_t code = 0; code <= 0x10; ++code) {
        for (uint32_t length = 1; length <= 65; ++length) {
            Bytes pdu(length, 0x01);
            pdu[0] = code;
            BLM_BUF *b = BtK_Buf_AllocEx(length, 4);
            memcpy(b->b_datap, pdu.data(), length);
            b->b_datalen = length;
            BLE_SM_DataCb(index_, b);
            BtK_Buf_FreeEx(b);
        }
    }
    // Drains the replies until 200 ms pass without one, so that the error list is looked at after
    // the last of them.
    while (!peer.next(std::chrono::milliseconds(200)).empty()) {
    }
    EXPECT_TRUE(peer.errors.empty()) << peer.errors.front();
}

// A well-formed Pairing Response is 7 octets long; this one has a single octet too many, and the
// reason in the reply is 0x0A, which is 10.
TEST_F(PeerAttacks, ALengthOtherThanTheCodesFailsWith10)
{
    SmpPeer peer = link(1);
    ASSERT_EQ(BLE_SM_StartSecurity(kUser, 0), 0u);
    ASSERT_EQ(peer.next().at(0), 0x01);
    peer.send({0x02, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07, 0x00});
    EXPECT_EQ(peer.next(), (Bytes{0x05, 0x0A}));
}

TEST_F(PeerAttacks, SignCountersOnlyGrow)
{
    link(0);
    BLE_SM_PAIRING_INFO record{};
    const Bytes csrk{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                     0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    memcpy(record.peer.csrk, csrk.data(), 16);
    record.peer.keys = BLE_SM_KEY_CSRK;
    record.peer.signCounter[0] = 5;
    bond(record);
    // Builds a signed write of 5 octets, the counter with its least significant octet first and 8
    // octets of MAC, 17 in all. Counter 9 becomes 09 00 00 00.
    const auto check = [&](uint32_t counter) {
        Bytes pdu{0xD2,
                  0x10,
                  0x00,
                  0x11,
                  0x22,
                  static_cast<uint8_t>(counter),
                  static_cast<uint8_t>(counter >> 8),
                  static_cast<uint8_t>(counter >> 16),
                  static_cast<uint8_t>(counter >> 24)};
        // The CMAC works on the most significant octet first, hence the reversed message. The PDU
        // then takes the first eight octets of the result backwards, mac[7] down to mac[0].
        const Bytes mac = smp_crypto::cmac(csrk, Bytes(pdu.rbegin(), pdu.rend()));
        pdu.insert(pdu.end(), mac.rend() - 8, mac.rend());
        BLM_BUF *b = BtK_Buf_AllocEx(static_cast<uint32_t>(pdu.size()), 4);
        memcpy(b->b_datap, pdu.data(), pdu.size());
        b->b_datalen = static_cast<uint32_t>(pdu.size());
        const uint32_t ok = BLE_SM_CheckSignature(kUser, b);
        BtK_Buf_FreeEx(b);
        return ok;
    };
    // The rows depend on their order, as each starts from the counter the row before left: 5, 5,
    // 9, 9, 10. A gap such as 5 to 9 is accepted; an equal or lower value is not and leaves the
    // stored counter alone.
    const struct {
        const char *name;
        uint32_t counter, accepted, stored;
    } cases[] = {
        {"equal", 5, 0, 5},    {"lower", 4, 0, 5},  {"higher", 9, 1, 9},
        {"replayed", 9, 0, 9}, {"next", 10, 1, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.counter), c.accepted);
        EXPECT_EQ(stored().peer.signCounter[0], c.stored);
    }
    // All ones stand for no counter seen yet. Taken as a plain number, 0xFFFFFFFF would make the 0
    // below look like a replay.
    memset(slot().pairing.peer.signCounter, 0xFF, 4);
    EXPECT_EQ(check(0), 1u) << "a new CSRK takes any counter";
}

TEST_F(PeerAttacks, NoSigningOnAnEncryptedLink)
{
    link(0);
    BLE_SM_PAIRING_INFO record{};
    record.local.keys = BLE_SM_KEY_CSRK;
    bond(record);
    slot().encrypted = 1;
    uint8_t data[3 + 12] = {0xD2, 0x10, 0x00};
    EXPECT_EQ(BLE_SM_SignData(kUser, data, 3), 0u);
    EXPECT_TRUE(std::all_of(data + 3, data + 15, [](uint8_t b) { return b == 0; }));
    slot().encrypted = 0;
    EXPECT_EQ(BLE_SM_SignData(kUser, data, 3), 1u);
    // The counter went from 0 to 1, so the refused call on the encrypted link used none up.
    EXPECT_EQ(stored().local.signCounter[0], 1);
}

TEST_F(PeerAttacks, TheSmpTimeoutFailsThePairingAndDisconnects)
{
    SmpPeer peer = link(0);
    peer.send({0x0F, 0x00});
    EXPECT_TRUE(silent(peer)) << "an unknown code is ignored";
    EXPECT_TRUE(testing_drivers::logged_containing("BT_SM", "Invalid command code"));
    // Called directly on the test's thread, which is fine here because no HeldFailure blocks the
    // telling.
    smpTimeoutCb(SUP_MSG_TIMER_ONESHOT, kUser);
    EXPECT_TRUE(posted(MBLE_PAIRING_FAILED));
    ASSERT_TRUE(fake_.wait_command(0x0406, std::chrono::seconds(10)));
    // The connection handle 0x0041, least significant octet first, then the reason for the
    // disconnection.
    EXPECT_EQ(sent(0x0406).back(), (Bytes{0x41, 0x00, 0x05}));
}

TEST_F(PeerAttacks, PrivateAddresses)
{
    const Bytes irk{0xec, 0x02, 0x34, 0xa3, 0x57, 0xc8, 0xad, 0x05,
                    0x34, 0x10, 0x10, 0xa6, 0x0a, 0x39, 0x7d, 0x9b};
    BLE_SM_SetIrk(irk.data());
    uint8_t prand[3] = {0xFF, 0x12, 0x34};
    BLE_GAP_ADDRESS made{};
    BLE_SM_ComputeRPA(&made, prand);
    // The top two bits of a resolvable address are 01, so 0xFF becomes 0x7F, and the caller's
    // prand is changed in place.
    EXPECT_EQ(prand[0], 0x7F);
    const Bytes hash = smp_crypto::ah(irk, {0x7F, 0x12, 0x34});
    // An address is stored least significant octet first: the hash reversed, then prand reversed,
    // which puts 0x7F last.
    EXPECT_EQ(Bytes(made.addr, made.addr + 6),
              (Bytes{hash[2], hash[1], hash[0], 0x34, 0x12, 0x7F}));
    EXPECT_EQ(uint32_t{made.type}, 1u); // a copy: the packed field is not aligned
    EXPECT_EQ(BLE_SM_ResolveRPA(irk.data(), made), 1u);
    // The Core's ah sample: prand 708194 gives hash 0dfbaa.
    const BLE_GAP_ADDRESS sample{{0xaa, 0xfb, 0x0d, 0x94, 0x81, 0x70}, 1};
    EXPECT_EQ(BLE_SM_ResolveRPA(irk.data(), sample), 1u);
    BLE_GAP_ADDRESS other = sample;
    // Flips one bit of the hash and leaves prand as it was, so the hash computed from prand no
    // longer agrees.
    other.addr[0] ^= 1;
    EXPECT_EQ(BLE_SM_ResolveRPA(irk.data(), other), 0u);
    EXPECT_EQ(BLE_SM_ResolveRPA(nullptr, sample), 0u);
}

} // namespace
