// A scripted SMP peer on the fake controller: it pairs with the stack in either role by every
// method, legacy and Secure Connections, with its own codec (smp_codec.h) and its own crypto
// on OpenSSL (smp_crypto.h). It starts encryption as a central does (LE Long Term Key Request
// towards the stack) and checks the key the stack gives its controller. A test can also play
// single PDUs (send, next) to attack the stack.
#pragma once

#include "le_peer.h"
#include "smp_codec.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace azurn_testing
{

class SmpPeer
{
  public:
    struct Device {
        Bytes address; // as on the air
        uint8_t type;
    };
    SmpPeer(FakeController &fake, uint16_t handle, bool central, Device self, Device stack);

    smp::Pairing config;
    Bytes privateKey;                      // P-256, most significant first
    std::function<uint32_t()> passkey;     // asked when the method needs one
    std::function<bool(uint32_t)> numeric; // the peer's user answer to Numeric Comparison
    Bytes ltk, irk, csrk, rand;            // what the peer distributes
    uint16_t ediv = 0x1234;

    void send(const Bytes &pdu) const;
    // The stack's next SMP PDU, empty when none came in time; malformed ones go to errors.
    Bytes next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The stack's LE Long Term Key Request Reply to a request the peer makes as central.
    Bytes request_key(uint16_t ediv, const Bytes &rand);

    struct Outcome {
        uint8_t failed = 0;     // the stack's Pairing Failed reason
        uint8_t peerFailed = 0; // the reason the peer sent
        bool encrypted = false; // the stack encrypted with the key the peer made
        bool secureConnections = false;
        char method = 0; // J, N, P (passkey), O
        Bytes key;       // STK or LTK, most significant first
        uint32_t numeric = 0;
        Bytes request, response;
        std::map<uint8_t, Bytes> keys; // the stack's key PDUs by code
    };
    // A whole pairing: as central the peer sends its request; as peripheral it waits for the
    // stack's (the test starts security).
    Outcome pair();

    std::vector<std::string> errors;
    std::vector<Bytes> pdus; // every PDU the stack sent, in order

  private:
    FakeController &fake_;
    ScriptedLePeer link_;
    uint16_t handle_;
    bool central_;
    Device self_, stack_;
    size_t seen_ = 0, completed_ = 0;
    uint32_t nonces_ = 0;

    Bytes nonce();
    Bytes expect(uint8_t code, Outcome &out);
    bool legacy(Outcome &out, const Bytes &preq, const Bytes &pres);
    bool secure(Outcome &out, const Bytes &preq, const Bytes &pres);
    bool encrypt(Outcome &out);
    bool distribute(Outcome &out, const Bytes &pres);
    void send_keys(uint8_t keys, bool sc);
    bool receive_keys(Outcome &out, uint8_t keys, bool sc);
    void fail(Outcome &out, uint8_t reason);
};

} // namespace azurn_testing
