// The SMP peer's own cryptographic toolbox, on the system's OpenSSL (tests only): the Core's
// e, c1, s1, AES-CMAC, f4, f5, f6, g2, ah and P-256. Every value most significant byte first,
// as the Core prints them; addresses as on the air (least significant first) where noted.
#pragma once

#include "h4_frames.h"

#include <cstdint>
#include <utility>

namespace smp_crypto
{

using azurn_testing::Bytes;

Bytes e(const Bytes &key, const Bytes &block);
Bytes cmac(const Bytes &key, const Bytes &message);
// preq and pres as sent (code octet first); ia and ra as on the air.
Bytes c1(const Bytes &k, const Bytes &r, const Bytes &preq, const Bytes &pres, uint8_t iat,
         const Bytes &ia, uint8_t rat, const Bytes &ra);
Bytes s1(const Bytes &k, const Bytes &r1, const Bytes &r2);
Bytes f4(const Bytes &u, const Bytes &v, const Bytes &x, uint8_t z);
// MacKey, then LTK; a1 and a2 the type octet then the address most significant first.
std::pair<Bytes, Bytes> f5(const Bytes &w, const Bytes &n1, const Bytes &n2, const Bytes &a1,
                           const Bytes &a2);
Bytes f6(const Bytes &w, const Bytes &n1, const Bytes &n2, const Bytes &r, const Bytes &ioCap,
         const Bytes &a1, const Bytes &a2);
uint32_t g2(const Bytes &u, const Bytes &v, const Bytes &x, const Bytes &y);
Bytes ah(const Bytes &k, const Bytes &r);
// The 56-bit address with type of an address given as on the air.
Bytes address_with_type(uint8_t type, const Bytes &air);
// Keeps the size least significant bytes.
Bytes shortened(Bytes key, uint8_t size);

struct KeyPair {
    Bytes privateKey, x, y;
};
KeyPair p256_key(const Bytes &privateKey);
// X of privateKey × (x, y); empty when the point is not on the curve.
Bytes p256_dhkey(const Bytes &privateKey, const Bytes &x, const Bytes &y);

} // namespace smp_crypto
