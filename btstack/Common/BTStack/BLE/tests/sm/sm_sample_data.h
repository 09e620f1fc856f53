// The Secure Connections sample data of the standard, as printed (most significant first).
#pragma once

#include "oracle.h"

namespace sm_sample
{
inline const Bytes u = from_hex("20b003d2f297be2c5e2c83a7e9f9a5b9eff49111acf4fddbcc0301480e359de6");
inline const Bytes v = from_hex("55188b3d32f6bb9a900afcfbeed4e72a59cb9ac2f19d7cfb6b4fdd49f47fc5fd");
inline const Bytes n1 = from_hex("d5cb8454d177733effffb2ec712baeab");
inline const Bytes n2 = from_hex("a6e8e7cc25a75f6e216583f7ff3dc4cf");
inline const Bytes a1 = from_hex("0056123737bfce");
inline const Bytes a2 = from_hex("00a713702dcfc1");
inline const Bytes dhkey =
    from_hex("ec0234a357c8ad05341010a60a397d9b99796b13b4f866f1868d34f373bfa698");
inline const Bytes mackey = from_hex("2965f176a1084a02fd3f6a20ce636e20");
inline const Bytes r = from_hex("12a3343bb453bb5408da42d20c2d0fc8");
inline const Bytes f4_out = from_hex("f2c916f107a9bd1cf1eda1bea974872d");
inline const Bytes f6_out = from_hex("e3c473989cd0e8c5d26c0b09da958f61");
// Legacy pairing worked example: Pairing Request and Response as 56-bit numbers (the code
// octet is their least significant one), r, and the confirm value.
inline const Bytes preq = reversed(from_hex("07071000000101"));
inline const Bytes pres = reversed(from_hex("05000800000302"));
inline const Bytes c1_r = from_hex("5783d52156ad6f0e6388274ec6702ee0");
inline const Bytes c1_out = from_hex("1e1e3fef878988ead2a74dc5bef13b86");
} // namespace sm_sample
