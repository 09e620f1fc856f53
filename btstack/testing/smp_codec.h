// The SMP peer's codec (Core Security Manager PDUs): values go in and come out most
// significant byte first and travel least significant first. Shares no code with the stack.
#pragma once

#include "h4_frames.h"

#include <cstdint>
#include <string>

namespace smp
{

using azurn_testing::Bytes;

enum Code : uint8_t {
    PairingRequest = 0x01,
    PairingResponse = 0x02,
    PairingConfirm = 0x03,
    PairingRandom = 0x04,
    PairingFailed = 0x05,
    EncryptionInformation = 0x06,
    MasterIdentification = 0x07,
    IdentityInformation = 0x08,
    IdentityAddressInformation = 0x09,
    SigningInformation = 0x0A,
    SecurityRequest = 0x0B,
    PairingPublicKey = 0x0C,
    PairingDHKeyCheck = 0x0D,
    KeypressNotification = 0x0E,
};

// The whole PDU length of a code, 0 for an unknown one.
size_t length_of(uint8_t code);
// Empty when the PDU is one the Core defines with its exact length, else what is wrong.
std::string malformed(const Bytes &pdu);

struct Pairing {
    uint8_t io = 3, oob = 0, authReq = 0x01, maxKeySize = 16, initiatorKeys = 7, responderKeys = 7;
};
Bytes pairing(Code code, const Pairing &p);
Pairing pairing_of(const Bytes &pdu);
// Confirm, random, the 16-byte keys and the DHKey check.
Bytes value(Code code, const Bytes &value);
Bytes value_of(const Bytes &pdu);
Bytes public_key(const Bytes &x, const Bytes &y);
// X, then Y.
std::pair<Bytes, Bytes> public_key_of(const Bytes &pdu);
Bytes master_identification(uint16_t ediv, const Bytes &rand);
// The address as on the air.
Bytes identity_address(uint8_t type, const Bytes &address);
Bytes two(Code code, uint8_t parameter);

} // namespace smp
