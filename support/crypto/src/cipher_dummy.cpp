/*
 * Implements a repeating-key XOR stream behind the generic cipher descriptor. Since XOR undoes
 * itself, one function serves as both encrypt and decrypt. The key copy and the position in it
 * live in a single static descriptor and carry over between calls, so the data may be cut
 * anywhere, but the key must be set again to start from its first byte.
 */
#include "crypto/cipher.h"

#include <cstdlib>
#include <cstring>

#include "secure_wipe.h"

namespace
{
crypto_cipher xcs_descriptor = {
    .name = "XCS",
    .reserved = {0, 0, 0},
    .setkey = cipher_dummy_setkey,
    .set_iv = cipher_dummy_set_iv,
    .encrypt = cipher_dummy_crypt,
    .decrypt = cipher_dummy_crypt,
    .release = nullptr,
    .state = {},
};
} // namespace

crypto_cipher *cipher_dummy_new(void)
{
    return &xcs_descriptor;
}

/* The key is copied: a caller's key buffer may go out of scope while the stream goes on. */
int cipher_dummy_setkey(crypto_cipher *c, const uint8_t *key, int len)
{
    if (!key || len < 0)
        return -1;
    // A length of 0 means the key is a zero-terminated string and is measured here.
    size_t n = len ? static_cast<size_t>(len) : std::strlen(reinterpret_cast<const char *>(key));
    if (n == 0)
        return -1;
    auto *copy = static_cast<uint8_t *>(std::malloc(n));
    if (!copy)
        return -1;
    std::memcpy(copy, key, n);
    crypto_xcs_state &st = c->state.xcs;
    // The old key is released only after the new copy exists, so a failed allocation keeps the old
    // key usable, and a key pointer into the old copy is still readable when it is copied.
    if (st.key) {
        auto *old = const_cast<uint8_t *>(st.key);
        crypto::secure_wipe(old, static_cast<size_t>(st.len));
        std::free(old);
    }
    st.key = copy;
    st.len = static_cast<int>(n);
    st.pos = 0;
    return 0;
}

int cipher_dummy_set_iv(crypto_cipher *, const uint8_t *)
{
    return 0;
}

int cipher_dummy_crypt(crypto_cipher *c, uint8_t *out, const uint8_t *in, int len)
{
    crypto_xcs_state &st = c->state.xcs;
    if (!st.key)
        return 0; /* no key set: nothing to stream with */
    for (int i = 0; i < len; ++i) {
        out[i] = static_cast<uint8_t>(in[i] ^ st.key[st.pos]);
        st.pos = st.pos + 1 == st.len ? 0 : st.pos + 1;
    }
    return len;
}
