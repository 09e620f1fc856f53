// The reusable sorting record, and the bounded comparison and the hash that fill it.
#include <stdlib.h>

#include "collation_level.h"
#include "ketl/ketl_hash.h"
#include "ozl/ozl_assert.h"

namespace ketl
{
namespace
{
constexpr uint32_t kPrivateChars = 32;

void *checked_alloc(size_t size)
{
    void *p = malloc(size);
    OZL_ASSERT(p != NULL);
    return p;
}

// A private record for a call that brought none, freed when it ends.
class RecordOf
{
  public:
    explicit RecordOf(KETL_SORT_DATA *given)
        : own_(given == nullptr
                   ? KETL_CHARSET_Utf8SortCompare_AllocData(kPrivateChars, kPrivateChars)
                   : nullptr),
          data_(given != nullptr ? given : own_)
    {
    }
    // For a record the caller supplied, own_ is null and the free call does nothing.
    ~RecordOf() { KETL_CHARSET_Utf8SortCompare_FreeData(own_); }
    // A copy would free the same private record twice.
    RecordOf(const RecordOf &) = delete;
    RecordOf &operator=(const RecordOf &) = delete;
    KETL_SORT_DATA *operator->() const { return data_; }

  private:
    // Must be declared before data_: members are initialised in declaration order, and data_ reads
    // own_.
    KETL_SORT_DATA *own_;
    KETL_SORT_DATA *data_;
};
} // namespace
} // namespace ketl

extern "C" {

// Allocates room for maxChars characters on each side and links every pointer to its cell. The
// caller releases the record with KETL_CHARSET_Utf8SortCompare_FreeData.
KETL_SORT_DATA *KETL_CHARSET_Utf8SortCompare_AllocData(uint32_t maxChars, uint32_t chunkChars)
{
    auto *d = static_cast<KETL_SORT_DATA *>(ketl::checked_alloc(sizeof(KETL_SORT_DATA)));
    size_t cells = 3 * static_cast<size_t>(maxChars);
    d->maxChars = maxChars;
    d->chunkChars = chunkChars;
    // The extra byte keeps the size above zero when maxChars is 0; malloc(0) may return NULL,
    // which would trip the assertion.
    d->array1 = static_cast<KETL_SORT_CELL **>(ketl::checked_alloc(cells * sizeof(void *) + 1));
    d->array2 = static_cast<KETL_SORT_CELL **>(ketl::checked_alloc(cells * sizeof(void *) + 1));
    d->cells1 =
        static_cast<KETL_SORT_CELL *>(ketl::checked_alloc(cells * sizeof(KETL_SORT_CELL) + 1));
    d->cells2 =
        static_cast<KETL_SORT_CELL *>(ketl::checked_alloc(cells * sizeof(KETL_SORT_CELL) + 1));
    for (size_t k = 0; k < cells; ++k) {
        d->array1[k] = &d->cells1[k];
        d->array2[k] = &d->cells2[k];
    }
    return d;
}

void KETL_CHARSET_Utf8SortCompare_FreeData(KETL_SORT_DATA *data)
{
    if (data == NULL)
        return;
    free(data->array1);
    free(data->array2);
    free(data->cells1);
    free(data->cells2);
    free(data);
}

// Compares primaries chunk by chunk while collecting the cells, then runs the higher levels over
// everything collected. A primary difference in any chunk therefore outweighs an earlier accent
// difference, unlike in compare_chunked.
int32_t KETL_CHARSET_Utf8SortCompare_opt(const uint8_t *s1, uint32_t len1, const uint8_t *s2,
                                         uint32_t len2, const char *alpha, KETL_SORT_DATA *data,
                                         uint32_t levels)
{
    OZL_ASSERT(s1 != NULL && s2 != NULL);
    ketl::RecordOf d(data);
    uint32_t p1 = 0, p2 = 0, done = 0, n1 = 0, n2 = 0;
    while (done < d->maxChars && p1 < len1 && p2 < len2) {
        // With maxChars 100 and chunkChars 32 the rounds take 32, 32, 32 and 4. chunkChars must
        // not be 0, or done would never advance.
        uint32_t k = d->maxChars - done < d->chunkChars ? d->maxChars - done : d->chunkChars;
        uint32_t c1 =
            KETL_CHARSET_Utf8SortCreateSortingArray_opt(s1, d->array1 + n1, k, &p1, len1, alpha);
        uint32_t c2 =
            KETL_CHARSET_Utf8SortCreateSortingArray_opt(s2, d->array2 + n2, k, &p2, len2, alpha);
        int32_t r = KETL_CHARSET_Utf8SortCompareLevel(d->array1 + n1, c1, d->array2 + n2, c2, 1);
        n1 += c1;
        n2 += c2;
        done += k;
        if (r != ketl::kSortEqual)
            return r;
    }
    // Once maxChars is reached, whatever remains of either string is ignored. Below it, a string
    // that is used up first is smaller, which also settles an empty string against a filled one.
    if (done < d->maxChars) {
        bool end1 = p1 >= len1, end2 = p2 >= len2;
        if (end1 != end2)
            return end1 ? ketl::kSortSmaller : ketl::kSortGreater;
    }
    int32_t r = ketl::kSortEqual;
    if (n1 == 0 || n2 == 0)
        return r;
    // levels of 0 or 1 leaves the result to the primaries; values above 3 act as 3.
    for (uint32_t level = 2; level <= levels && level <= 3 && r == ketl::kSortEqual; ++level)
        r = KETL_CHARSET_Utf8SortCompareLevel(d->array1, n1, d->array2, n2, level);
    return r;
}

// Hashes the first weights levels of each cell, so 1 ignores differences of accent and case. Only
// the first maxChars characters count. With no cells or weights of 0 the result is the offset
// basis.
uint64_t KETL_CHARSET_Utf8Hash(const uint8_t *str, uint32_t len, const char *alpha,
                               KETL_SORT_DATA *data, uint32_t kind, uint32_t weights)
{
    OZL_ASSERT(str != NULL && (kind == 0 || kind == 1) && weights <= 3);
    ketl::RecordOf d(data);
    uint32_t index = 0;
    uint32_t cells = KETL_CHARSET_Utf8SortCreateSortingArray_opt(str, d->array1, d->maxChars,
                                                                 &index, len, alpha);
    uint32_t h32 = KETL_FNV32_OFFSET_BASIS;
    uint64_t h64 = KETL_FNV64_OFFSET_BASIS;
    for (uint32_t c = 0; c < cells; ++c) {
        for (uint32_t w = 0; w < weights; ++w) {
            uint16_t v = d->array1[c]->weight[w];
            // Feeding the low byte first makes the hash independent of the machine's byte order:
            // 0x1234 goes in as 34, 12.
            const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
            if (kind == 0)
                h32 = KETL_CHARSET_HashFNV32(h32, bytes, 2);
            else
                h64 = KETL_CHARSET_HashFNV64(h64, bytes, 2);
        }
    }
    if (kind == 1)
        return h64;
    // The 32-bit hash is sign-extended, so 0x80000001 returns as 0xFFFFFFFF80000001.
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(h32)));
}
}
