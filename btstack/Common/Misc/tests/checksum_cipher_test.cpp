/*
 * Checks a running checksum and a two-word block cipher, both of which keep state between calls: a
 * null pointer resets the checksum, and the cipher uses the key set last, which the test puts back
 * to 0.
 */
#include "blm_checksum.h"
#include "blm_crypto.h"

#include <gtest/gtest.h>

namespace
{

uint32_t checksum_of(const char *text, uint16_t length)
{
    TLMX_CheckSumUpdate(nullptr, 0);
    return TLMX_CheckSumUpdate(reinterpret_cast<const uint8_t *>(text), length);
}

TEST(Checksum, SkipsNonIdentifierCharactersAndResetsOnNull)
{
    EXPECT_EQ(checksum_of("a-b", 3), checksum_of("ab", 2));
    EXPECT_EQ(checksum_of("a", 1), 0xFFFFFF9Eu) << "0x61 XOR the rotated 0xFFFFFFFF";
    // The resetting call must not return the start value itself; the zero-length update after it
    // shows that the start value is in place.
    const uint32_t now = TLMX_CheckSumUpdate(nullptr, 0);
    EXPECT_EQ(TLMX_CheckSumUpdate(reinterpret_cast<const uint8_t *>("x"), 0), 0xFFFFFFFFu);
    EXPECT_NE(now, 0xFFFFFFFFu);
}

TEST(Cipher, RoundTripChangesTheBlockUnderEachKey)
{
    const uint32_t plain[2] = {0x01234567u, 0x89ABCDEFu};
    for (const uint32_t key : {0u, 0x5A5A5A5Au}) {
        SCOPED_TRACE(key);
        BLM_Crypto_setkey(key);
        uint32_t enc[2], dec[2];
        BLM_Crypto_encrypt(enc, plain);
        EXPECT_FALSE(enc[0] == plain[0] && enc[1] == plain[1]);
        BLM_Crypto_decrypt(dec, enc);
        EXPECT_EQ(dec[0], plain[0]);
        EXPECT_EQ(dec[1], plain[1]);
    }
    BLM_Crypto_setkey(0);
}

} // namespace
