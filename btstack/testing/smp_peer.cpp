/*
 * Plays the other side of an SMP pairing against the stack and records how it went. pair()
 * exchanges the features, picks the method and runs legacy() or secure(), both of which end in
 * encrypt(); keys are distributed only if that succeeds. Incoming PDUs pass through next(), which
 * walks the link's received list with a cursor, and expect(), which turns anything but the due
 * code into an empty result that ends the pairing. Protocol surprises collect in errors, while
 * Outcome holds what the current pairing reached. Calls block and poll, so the stack has to run on
 * other threads.
 */
#include "smp_peer.h"

#include "smp_crypto.h"

#include <algorithm>
#include <thread>

namespace azurn_testing
{

using smp_crypto::address_with_type;

namespace
{

constexpr uint16_t kSmpCid = 6;
constexpr uint16_t kStartEncryption = 0x2019;
constexpr uint16_t kKeyReply = 0x201A;
constexpr uint16_t kKeyNegativeReply = 0x201B;

Bytes reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

// The range at to at + n must lie inside b.
Bytes sub(const Bytes &b, size_t at, size_t n)
{
    return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

// The Core's table of IO capabilities, [responder][initiator]: J Just Works, N Numeric
// Comparison, P Passkey Entry.
char method_of(const Bytes &preq, const Bytes &pres, bool sc)
{
    // For example, initiator 4 with responder 1 gives P in the legacy table and N in the secure
    // one.
    static const char legacy[5][6] = {"JJPJP", "JJPJP", "PPPJP", "JJJJJ", "PPPJP"};
    static const char secure[5][6] = {"JJPJP", "JNPJN", "PPPJP", "JJJJJ", "PNPJN"};
    if (preq[2] == 1 && pres[2] == 1)
        return 'O';
    // With the MITM bit (0x04) set on neither side the capabilities do not matter. Values above 4
    // also stop here, since they would index outside the tables.
    if (((preq[3] | pres[3]) & 0x04) == 0 || preq[1] > 4 || pres[1] > 4)
        return 'J';
    return (sc ? secure : legacy)[pres[1]][preq[1]];
}

} // namespace

// The key material is fixed, so the same script produces the same values on every run. Tests may
// overwrite the public fields before pairing.
SmpPeer::SmpPeer(FakeController &fake, uint16_t handle, bool central, Device self, Device stack)
    : privateKey(Bytes{0x51, 0x9b, 0x42, 0x3d, 0x71, 0x5f, 0x8b, 0x58, 0x1f, 0x4f, 0xa8,
                       0xee, 0x59, 0xf4, 0x77, 0x1a, 0x5b, 0x44, 0xc8, 0x13, 0x0b, 0x4e,
                       0x3e, 0xac, 0xca, 0x54, 0xa5, 0x6d, 0xda, 0x72, 0xb4, 0x64}),
      ltk(16, 0x4C), irk(16, 0x49), csrk(16, 0x43), rand(8, 0x52), fake_(fake), link_(fake, handle),
      handle_(handle), central_(central), self_(std::move(self)), stack_(std::move(stack))
{
}

void SmpPeer::send(const Bytes &pdu) const
{
    link_.send(kSmpCid, pdu, 27);
}

Bytes SmpPeer::next(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The list is treated as cumulative: seen_ marks the first PDU not yet handled and
        // completed_ the packets already acknowledged.
        const auto all = link_.received(&errors);
        // The controller gives its buffers back for whatever the stack sent.
        size_t packets = 0;
        for (const auto &p : all)
            packets += p.sizes.size();
        // Only the difference is reported: with 5 packets received and 3 already completed, 2 are
        // given back. Repeating the total would return credits twice.
        if (packets > completed_) {
            fake_.inject_completed(handle_, static_cast<uint16_t>(packets - completed_));
            completed_ = packets;
        }
        for (; seen_ < all.size(); ++seen_) {
            if (all[seen_].cid != kSmpCid)
                continue;
            const Bytes pdu = all[seen_].payload;
            // A malformed PDU is noted but still returned, so a test can look at it.
            if (const std::string fault = smp::malformed(pdu); !fault.empty())
                errors.push_back(fault);
            pdus.push_back(pdu);
            // The return skips the loop's own increment; without this the next call would deliver
            // the same PDU again.
            ++seen_;
            return pdu;
        }
        // Tested after the scan, so even a zero timeout looks at the list once.
        if (std::chrono::steady_clock::now() > deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Returns the key in wire order, least significant byte first. A negative reply gives an empty
// result without an error entry; silence gives an empty result and an entry in errors.
Bytes SmpPeer::request_key(uint16_t ediv_value, const Bytes &rand_air)
{
    // Counted before the event goes in, so that an answer to an earlier request is not taken for
    // this one.
    const size_t replies = fake_.commands(kKeyReply).size(),
                 refusals = fake_.commands(kKeyNegativeReply).size();
    Bytes event{0x05, static_cast<uint8_t>(handle_), static_cast<uint8_t>(handle_ >> 8)};
    event.insert(event.end(), rand_air.begin(), rand_air.end());
    event.push_back(static_cast<uint8_t>(ediv_value));
    event.push_back(static_cast<uint8_t>(ediv_value >> 8));
    fake_.inject_event(0x3E, event);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto got = fake_.commands(kKeyReply);
        // The reply's parameters start with the two-octet handle; the key is the 16 bytes after
        // it.
        if (got.size() > replies)
            return sub(got.back().params, 2, 16);
        if (fake_.commands(kKeyNegativeReply).size() > refusals)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    errors.push_back("no answer to the key request");
    return {};
}

// Predictable on purpose of repetition, yet different from call to call: the first nonce begins
// 0x24, 0x31 and the second 0x41. The pattern comes round again after 256 calls.
Bytes SmpPeer::nonce()
{
    Bytes n(16);
    ++nonces_;
    for (size_t i = 0; i < n.size(); ++i)
        n[i] = static_cast<uint8_t>(nonces_ * 29 + i * 13 + 7);
    return n;
}

void SmpPeer::fail(Outcome &out, uint8_t reason)
{
    send(smp::two(smp::PairingFailed, reason));
    out.peerFailed = reason;
}

// Empty means the pairing cannot go on. A Pairing Failed from the stack is an outcome, stored in
// out.failed, and not an error, so tests can provoke it; a timeout or another code goes to errors.
Bytes SmpPeer::expect(uint8_t code, Outcome &out)
{
    const Bytes pdu = next();
    if (pdu.empty()) {
        errors.push_back("no PDU where code " + std::to_string(code) + " was due");
        return {};
    }
    if (pdu[0] == smp::PairingFailed && pdu.size() == 2) {
        out.failed = pdu[1];
        return {};
    }
    if (pdu[0] != code) {
        errors.push_back("code " + std::to_string(pdu[0]) + " where " + std::to_string(code) +
                         " was due");
        return {};
    }
    return pdu;
}

SmpPeer::Outcome SmpPeer::pair()
{
    Outcome out;
    Bytes preq, pres;
    if (central_) {
        preq = smp::pairing(smp::PairingRequest, config);
        send(preq);
        pres = expect(smp::PairingResponse, out);
    } else {
        preq = expect(smp::PairingRequest, out);
        if (preq.empty())
            return out;
        smp::Pairing p = config;
        // A responder may only accept keys the initiator offered: config 7 against an offer of 3
        // answers 3.
        p.initiatorKeys &= preq[5];
        p.responderKeys &= preq[6];
        pres = smp::pairing(smp::PairingResponse, p);
        send(pres);
    }
    if (pres.empty())
        return out;
    // Both PDUs are kept whole, code octet first, because c1 takes them in that form and f6 takes
    // three of their fields.
    out.request = preq;
    out.response = pres;
    // Secure Connections needs bit 0x08 from both sides; otherwise the pairing is legacy.
    out.secureConnections = (preq[3] & pres[3] & 0x08) != 0;
    out.method = method_of(preq, pres, out.secureConnections);
    // The result of distribute() is not passed on: a key that failed to come shows as an entry
    // missing from out.keys, along with errors or out.failed.
    if (out.secureConnections ? secure(out, preq, pres) : legacy(out, preq, pres))
        distribute(out, pres);
    return out;
}

bool SmpPeer::legacy(Outcome &out, const Bytes &preq, const Bytes &pres)
{
    Bytes tk(16, 0);
    if (out.method == 'P') {
        const uint32_t v = passkey ? passkey() : 0;
        // The passkey is the low end of a 128-bit number: 123456 is 0x01E240, so the last three
        // bytes are 01 E2 40.
        tk[13] = static_cast<uint8_t>(v >> 16);
        tk[14] = static_cast<uint8_t>(v >> 8);
        tk[15] = static_cast<uint8_t>(v);
    }
    // Initiator and responder follow from the role, not from who computes, so both sides feed c1
    // the same addresses in the same order.
    const Device &i = central_ ? self_ : stack_, &r = central_ ? stack_ : self_;
    // Serves for the peer's own confirm and for recomputing the stack's from its random.
    const auto confirm = [&](const Bytes &random) {
        return smp_crypto::c1(tk, random, preq, pres, i.type, i.address, r.type, r.address);
    };
    const Bytes mine = nonce();
    Bytes theirs, their_confirm;
    if (central_) {
        // Each side commits to its random before seeing the other's, so the confirms have to cross
        // before either random is sent.
        send(smp::value(smp::PairingConfirm, confirm(mine)));
        const Bytes c = expect(smp::PairingConfirm, out);
        if (c.empty())
            return false;
        send(smp::value(smp::PairingRandom, mine));
        const Bytes n = expect(smp::PairingRandom, out);
        if (n.empty())
            return false;
        their_confirm = smp::value_of(c);
        theirs = smp::value_of(n);
    } else {
        const Bytes c = expect(smp::PairingConfirm, out);
        if (c.empty())
            return false;
        send(smp::value(smp::PairingConfirm, confirm(mine)));
        const Bytes n = expect(smp::PairingRandom, out);
        if (n.empty())
            return false;
        their_confirm = smp::value_of(c);
        theirs = smp::value_of(n);
    }
    // As central the peer has already sent its random here; as peripheral it still holds it back,
    // and reveals it below only once the stack's confirm is proved.
    if (confirm(theirs) != their_confirm) {
        fail(out, 4);
        return false;
    }
    if (!central_)
        send(smp::value(smp::PairingRandom, mine));
    const uint8_t size = std::min(preq[4], pres[4]);
    // The responder's random goes first in s1: that is theirs when the peer is central, and mine
    // when it is peripheral. The smaller of the two offered key sizes decides the length.
    out.key = smp_crypto::shortened(
        central_ ? smp_crypto::s1(tk, theirs, mine) : smp_crypto::s1(tk, mine, theirs), size);
    return encrypt(out);
}

bool SmpPeer::secure(Outcome &out, const Bytes &preq, const Bytes &pres)
{
    const smp_crypto::KeyPair own = smp_crypto::p256_key(privateKey);
    Bytes pk;
    if (central_) {
        // The initiator's public key travels first, so as peripheral the peer answers only after
        // receiving one.
        send(smp::public_key(own.x, own.y));
        pk = expect(smp::PairingPublicKey, out);
    } else {
        pk = expect(smp::PairingPublicKey, out);
        if (!pk.empty())
            send(smp::public_key(own.x, own.y));
    }
    if (pk.empty())
        return false;
    const auto [px, py] = smp::public_key_of(pk);
    const Bytes dhkey = smp_crypto::p256_dhkey(privateKey, px, py);
    if (dhkey.empty()) {
        errors.push_back("the stack's public key is not on the curve");
        fail(out, 8);
        return false;
    }
    // ax is the initiator's X coordinate and bx the responder's, whichever of them is the peer's
    // own.
    const Bytes &ax = central_ ? own.x : px, &bx = central_ ? px : own.x;
    Bytes na, nb, r(16, 0);
    // One commit-and-reveal exchange. It leaves its nonces in na and nb, so after several rounds
    // g2, f5 and f6 use those of the last one.
    const auto round = [&](uint8_t z) {
        if (central_) {
            na = nonce();
            // The initiator commits only in Passkey Entry; in the other methods the responder
            // alone sends a confirm.
            if (out.method == 'P')
                send(smp::value(smp::PairingConfirm, smp_crypto::f4(ax, bx, na, z)));
            const Bytes cb = expect(smp::PairingConfirm, out);
            if (cb.empty())
                return false;
            send(smp::value(smp::PairingRandom, na));
            const Bytes n = expect(smp::PairingRandom, out);
            if (n.empty())
                return false;
            nb = smp::value_of(n);
            // The side that made the confirm puts its own X first, hence bx before ax for the
            // responder's.
            if (smp_crypto::f4(bx, ax, nb, z) != smp::value_of(cb)) {
                fail(out, 4);
                return false;
            }
            return true;
        }
        Bytes ca;
        if (out.method == 'P' && (ca = expect(smp::PairingConfirm, out)).empty())
            return false;
        nb = nonce();
        send(smp::value(smp::PairingConfirm, smp_crypto::f4(bx, ax, nb, z)));
        const Bytes n = expect(smp::PairingRandom, out);
        if (n.empty())
            return false;
        na = smp::value_of(n);
        if (out.method == 'P' && smp_crypto::f4(ax, bx, na, z) != smp::value_of(ca)) {
            fail(out, 4);
            return false;
        }
        // The responder's nonce is revealed only after the initiator's confirm has been checked.
        send(smp::value(smp::PairingRandom, nb));
        return true;
    };
    if (out.method == 'P') {
        const uint32_t v = passkey ? passkey() : 0;
        // The passkey also enters the DHKey checks as r, which stays zero for the other methods.
        r[13] = static_cast<uint8_t>(v >> 16);
        r[14] = static_cast<uint8_t>(v >> 8);
        r[15] = static_cast<uint8_t>(v);
        // One bit per round, lowest first; 20 bits cover 999999. For 123456 (0x1E240) the first
        // six rounds use z = 0x80 and the seventh 0x81.
        for (int i = 0; i < 20; ++i)
            if (!round(static_cast<uint8_t>(0x80 | ((v >> i) & 1))))
                return false;
    } else {
        if (!round(0))
            return false;
        if (out.method == 'N') {
            out.numeric = smp_crypto::g2(ax, bx, na, nb);
            // Without a numeric callback the value counts as confirmed; it is in out.numeric
            // either way.
            if (numeric && !numeric(out.numeric)) {
                fail(out, 12);
                return false;
            }
        }
    }
    const Device &i = central_ ? self_ : stack_, &rd = central_ ? stack_ : self_;
    const Bytes a = address_with_type(i.type, i.address),
                b = address_with_type(rd.type, rd.address);
    const auto [mac, ltk_value] = smp_crypto::f5(dhkey, na, nb, a, b);
    // The three fields go in as AuthReq, OOB, IO capability, the reverse of their order in the
    // PDU. ea is the initiator's check; eb swaps the nonces and addresses and takes the
    // responder's fields.
    const Bytes ea = smp_crypto::f6(mac, na, nb, r, {preq[3], preq[2], preq[1]}, a, b);
    const Bytes eb = smp_crypto::f6(mac, nb, na, r, {pres[3], pres[2], pres[1]}, b, a);
    if (central_) {
        send(smp::value(smp::PairingDHKeyCheck, ea));
        const Bytes c = expect(smp::PairingDHKeyCheck, out);
        if (c.empty())
            return false;
        if (smp::value_of(c) != eb) {
            fail(out, 11);
            return false;
        }
    } else {
        // The initiator's check comes first, and the responder sends its own only when that one
        // matches.
        const Bytes c = expect(smp::PairingDHKeyCheck, out);
        if (c.empty())
            return false;
        if (smp::value_of(c) != ea) {
            fail(out, 11);
            return false;
        }
        send(smp::value(smp::PairingDHKeyCheck, eb));
    }
    // Only the LTK is shortened; the MacKey was used at full length above.
    out.key = smp_crypto::shortened(ltk_value, std::min(preq[4], pres[4]));
    return encrypt(out);
}

bool SmpPeer::encrypt(Outcome &out)
{
    if (central_) {
        // EDIV and the random are zero because this key comes from the pairing itself, not from a
        // distributed one. out.key is reversed to match the wire order of the reply.
        out.encrypted = request_key(0, Bytes(8, 0)) == reversed(out.key);
        return out.encrypted;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // As peripheral the peer waits for the stack, being central, to start encryption.
    while (fake_.commands(kStartEncryption).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto starts = fake_.commands(kStartEncryption);
    if (starts.empty()) {
        errors.push_back("no LE Start Encryption");
        return false;
    }
    const Bytes &p = starts.back().params;
    Bytes expected{static_cast<uint8_t>(handle_), static_cast<uint8_t>(handle_ >> 8)};
    // Ten zero octets stand for the 8-byte random and the 2-byte EDIV. The whole command is
    // compared, 28 bytes with handle and key; a mismatch leaves encrypted false without an error
    // entry.
    expected.insert(expected.end(), 10, 0);
    const Bytes key = reversed(out.key);
    expected.insert(expected.end(), key.begin(), key.end());
    out.encrypted = p == expected;
    return out.encrypted;
}

bool SmpPeer::distribute(Outcome &out, const Bytes &pres)
{
    if (central_) {
        // The responder distributes first, so as central the peer must take the stack's keys
        // before sending its own. The masks come from the response, which holds what was agreed:
        // octet 6 for the responder, octet 5 for the initiator.
        if (!receive_keys(out, pres[6], out.secureConnections))
            return false;
        send_keys(pres[5], out.secureConnections);
        return true;
    }
    send_keys(pres[6], out.secureConnections);
    return receive_keys(out, pres[5], out.secureConnections);
}

void SmpPeer::send_keys(uint8_t keys, bool sc)
{
    // Under Secure Connections both sides have already derived the LTK, so bit 1 sends nothing. A
    // mask of 7 therefore means five PDUs in legacy pairing and three here.
    if ((keys & 1) != 0 && !sc) {
        send(smp::value(smp::EncryptionInformation, ltk));
        send(smp::master_identification(ediv, rand));
    }
    if ((keys & 2) != 0) {
        send(smp::value(smp::IdentityInformation, irk));
        send(smp::identity_address(self_.type, self_.address));
    }
    if ((keys & 4) != 0)
        send(smp::value(smp::SigningInformation, csrk));
}

bool SmpPeer::receive_keys(Outcome &out, uint8_t keys, bool sc)
{
    std::vector<uint8_t> codes;
    if ((keys & 1) != 0 && !sc)
        codes = {smp::EncryptionInformation, smp::MasterIdentification};
    if ((keys & 2) != 0) {
        codes.push_back(smp::IdentityInformation);
        codes.push_back(smp::IdentityAddressInformation);
    }
    if ((keys & 4) != 0)
        codes.push_back(smp::SigningInformation);
    // The order is enforced: legacy mask 5 accepts only codes 6, 7 and 10, one after the other.
    // Keys stored before a failure stay in out.keys, each as a whole PDU with its code octet.
    for (uint8_t code : codes) {
        const Bytes pdu = expect(code, out);
        if (pdu.empty())
            return false;
        out.keys[code] = pdu;
    }
    return true;
}

} // namespace azurn_testing
