// ECDH P-256 shared secrets and the Security Manager's e(k, block), operation by operation, for
// the host and for the board under qemu-arm, against the recorded digests of this processor
// family (exit status 2 when they differ). When libcrypto.so.3 loads, OpenSSL computes the same
// operations between marks of their own as the measured reference, and its results must agree.
// Options:
//   --labels FILE      each counted operation's name, a line an operation, in the order of the
//                      instruction counter's marks (bench/count_instructions.sh)
//   --write-digests    writes the digests of this run instead of checking them
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "BLE_SM_Crypto.h"
#include "crypto/ecc.h"
#include "instruction_count.h"
#include "recorded_digests.h"

namespace
{

constexpr int kOperations = 8;

// A reproducible byte sequence (xorshift32).
void fill(uint8_t *out, size_t n, uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = uint8_t(x >> 24);
    }
}

FILE *labels;

template <typename F> void counted(const char *label, F &&f)
{
    instruction_count_begin();
    f();
    instruction_count_end();
    if (labels)
        fprintf(labels, "%s\n", label);
}

// The reference's own entry points, resolved at run time so that the build needs no OpenSSL.
struct Reference {
    void *lib = nullptr;
    void *(*EC_KEY_new_by_curve_name)(int);
    void *(*BN_bin2bn)(const uint8_t *, int, void *);
    int (*EC_KEY_set_private_key)(void *, const void *);
    const void *(*EC_KEY_get0_group)(const void *);
    void *(*EC_POINT_new)(const void *);
    int (*EC_POINT_set_affine_coordinates)(const void *, void *, const void *, const void *,
                                           void *);
    int (*ECDH_compute_key)(void *, size_t, const void *, const void *, void *);
    int (*AES_set_encrypt_key)(const uint8_t *, int, void *);
    void (*AES_encrypt)(const uint8_t *, uint8_t *, const void *);

    bool load()
    {
        lib = dlopen("libcrypto.so.3", RTLD_NOW);
        if (!lib)
            return false;
        bool ok = true;
        const auto get = [&](auto &fn, const char *name) {
            void *p = dlsym(lib, name);
            ok = ok && p;
            memcpy(&fn, &p, sizeof p);
        };
        get(EC_KEY_new_by_curve_name, "EC_KEY_new_by_curve_name");
        get(BN_bin2bn, "BN_bin2bn");
        get(EC_KEY_set_private_key, "EC_KEY_set_private_key");
        get(EC_KEY_get0_group, "EC_KEY_get0_group");
        get(EC_POINT_new, "EC_POINT_new");
        get(EC_POINT_set_affine_coordinates, "EC_POINT_set_affine_coordinates");
        get(ECDH_compute_key, "ECDH_compute_key");
        get(AES_set_encrypt_key, "AES_set_encrypt_key");
        get(AES_encrypt, "AES_encrypt");
        return ok;
    }
};

constexpr int kPrime256v1 = 415;

// Big-endian copy of a little-endian number.
void reversed(uint8_t *out, const uint8_t *in, size_t n)
{
    for (size_t i = 0; i < n; i++)
        out[i] = in[n - 1 - i];
}

} // namespace

int main(int argc, char **argv)
{
    bool writeDigests = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--labels") == 0 && i + 1 < argc) {
            labels = fopen(argv[++i], "w");
            if (!labels) {
                perror(argv[i]);
                return 1;
            }
        } else if (strcmp(argv[i], "--write-digests") == 0)
            writeDigests = true;
        else {
            fprintf(stderr, "usage: %s [--labels FILE] [--write-digests]\n", argv[0]);
            return 1;
        }
    }
    Reference ref;
    const bool withReference = ref.load();
    if (!withReference)
        printf("libcrypto.so.3 not loaded: no reference figures\n");

    std::vector<uint64_t> digests;
    bool agrees = true;
    for (int k = 0; k < kOperations; k++) {
        // A peer's key pair and ours, from seeded random bytes.
        uint8_t peerPrivate[32], ourPrivate[32], random[32], secret[32] = {};
        ecc_point peer{}, ours{};
        for (uint32_t s = 0;; s++) {
            fill(random, 32, uint32_t(4 * k) + 1000 * s);
            if (ecc_make_key(32, &peer, peerPrivate, random))
                break;
        }
        for (uint32_t s = 0;; s++) {
            fill(random, 32, uint32_t(4 * k + 1) + 1000 * s);
            if (ecc_make_key(32, &ours, ourPrivate, random))
                break;
        }
        counted("ecdh", [&] { ecdh_shared_secret(32, secret, &peer, ourPrivate, nullptr); });
        uint8_t key[16], block[16];
        fill(key, 16, uint32_t(4 * k + 2));
        fill(block, 16, uint32_t(4 * k + 3));
        uint8_t e[16];
        memcpy(e, block, 16);
        counted("e", [&] { aesEncrypt(key, e); });
        digests.push_back(
            recorded_digests::fold(recorded_digests::fold(recorded_digests::start, secret), e));
        if (!withReference)
            continue;
        // The SM's values are most significant byte first, as OpenSSL's.
        uint8_t be[32], x[32], y[32], refSecret[32] = {}, refE[16] = {};
        reversed(be, ourPrivate, 32);
        reversed(x, peer.x, 32);
        reversed(y, peer.y, 32);
        void *eckey = ref.EC_KEY_new_by_curve_name(kPrime256v1);
        ref.EC_KEY_set_private_key(eckey, ref.BN_bin2bn(be, 32, nullptr));
        const void *group = ref.EC_KEY_get0_group(eckey);
        void *point = ref.EC_POINT_new(group);
        ref.EC_POINT_set_affine_coordinates(group, point, ref.BN_bin2bn(x, 32, nullptr),
                                            ref.BN_bin2bn(y, 32, nullptr), nullptr);
        counted("ecdh-openssl",
                [&] { ref.ECDH_compute_key(refSecret, 32, point, eckey, nullptr); });
        alignas(16) uint8_t aesKey[512];
        counted("e-openssl", [&] {
            ref.AES_set_encrypt_key(key, 128, aesKey);
            ref.AES_encrypt(block, refE, aesKey);
        });
        uint8_t secretBe[32];
        reversed(secretBe, secret, 32);
        agrees = agrees && memcmp(secretBe, refSecret, 32) == 0 && memcmp(e, refE, 16) == 0;
    }
    if (labels)
        fclose(labels);
    if (withReference)
        printf("results %s OpenSSL's\n", agrees ? "agree with" : "DIFFER from");
    const std::string path = recorded_digests::pathFor(std::string(CRYPTO_BENCH_DATA) + "/crypto");
    if (writeDigests) {
        if (!recorded_digests::write(path, digests)) {
            perror(path.c_str());
            return 1;
        }
        printf("outputs: %zu digests written to %s\n", digests.size(), path.c_str());
        return 0;
    }
    const std::vector<uint64_t> recorded = recorded_digests::read(path);
    if (recorded != digests || !agrees) {
        printf("outputs: DIFFER from %s\n", path.c_str());
        return 2;
    }
    printf("outputs: identical to %s (%zu operations)\n", path.c_str(), digests.size());
    return 0;
}
