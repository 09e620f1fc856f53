/*
 * Builds and takes apart SMP PDUs as byte vectors whose first octet is the code. Multi-octet
 * values are reversed on the way in and on the way out, while an identity address is copied as
 * given. The functions that read a PDU index it directly and rely on the exact length that
 * malformed() tests.
 */
#include "smp_codec.h"

#include <algorithm>

namespace smp
{

namespace
{

Bytes reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

} // namespace

size_t length_of(uint8_t code)
{
    // Indexed by code: 0x0C gives 65, which is the code octet and two 32-byte coordinates. Slot 0
    // and codes past the end give 0, which malformed() reports as unknown.
    static const uint8_t lengths[] = {0, 7, 7, 17, 17, 2, 17, 11, 17, 8, 17, 2, 65, 17, 2};
    return code < sizeof lengths ? lengths[code] : 0;
}

std::string malformed(const Bytes &pdu)
{
    if (pdu.empty())
        return "empty PDU";
    const size_t n = length_of(pdu[0]);
    if (n == 0)
        return "unknown code " + std::to_string(pdu[0]);
    if (pdu.size() != n)
        return "code " + std::to_string(pdu[0]) + " of " + std::to_string(pdu.size()) +
               " bytes, not " + std::to_string(n);
    // The exact length was checked above, so reading up to pdu[6] stays inside the PDU.
    if ((pdu[0] == PairingRequest || pdu[0] == PairingResponse) &&
        (pdu[1] > 4 || pdu[2] > 1 || pdu[4] < 7 || pdu[4] > 16 || pdu[5] > 0x0F || pdu[6] > 0x0F))
        return "bad pairing parameters";
    return {};
}

Bytes pairing(Code code, const Pairing &p)
{
    return {code, p.io, p.oob, p.authReq, p.maxKeySize, p.initiatorKeys, p.responderKeys};
}

Pairing pairing_of(const Bytes &pdu)
{
    return {pdu[1], pdu[2], pdu[3], pdu[4], pdu[5], pdu[6]};
}

Bytes value(Code code, const Bytes &v)
{
    Bytes pdu{code};
    const Bytes r = reversed(v);
    pdu.insert(pdu.end(), r.begin(), r.end());
    return pdu;
}

Bytes value_of(const Bytes &pdu)
{
    // Needs at least 17 bytes: the code octet is skipped and the next 16 are turned round.
    return reversed(Bytes(pdu.begin() + 1, pdu.begin() + 17));
}

Bytes public_key(const Bytes &x, const Bytes &y)
{
    Bytes pdu{PairingPublicKey};
    const Bytes rx = reversed(x), ry = reversed(y);
    pdu.insert(pdu.end(), rx.begin(), rx.end());
    pdu.insert(pdu.end(), ry.begin(), ry.end());
    return pdu;
}

std::pair<Bytes, Bytes> public_key_of(const Bytes &pdu)
{
    return {reversed(Bytes(pdu.begin() + 1, pdu.begin() + 33)),
            reversed(Bytes(pdu.begin() + 33, pdu.end()))};
}

Bytes master_identification(uint16_t ediv, const Bytes &rand)
{
    // EDIV goes low octet first, so 0x1234 travels as 34 12.
    Bytes pdu{MasterIdentification, static_cast<uint8_t>(ediv), static_cast<uint8_t>(ediv >> 8)};
    const Bytes r = reversed(rand);
    pdu.insert(pdu.end(), r.begin(), r.end());
    return pdu;
}

Bytes identity_address(uint8_t type, const Bytes &address)
{
    Bytes pdu{IdentityAddressInformation, type};
    pdu.insert(pdu.end(), address.begin(), address.end());
    return pdu;
}

Bytes two(Code code, uint8_t parameter)
{
    return {code, parameter};
}

} // namespace smp
