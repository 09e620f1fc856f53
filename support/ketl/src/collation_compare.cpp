// Level comparisons of sorting arrays and the string comparisons built on them.
#include <stdlib.h>

#include "collation_level.h"
#include "ketl/ketl_mngt.h"
#include "ozl/ozl_assert.h"

namespace ketl
{
namespace
{
constexpr uint32_t kChunkChars = 32;
constexpr uint32_t kDiscoLimit = 255;

enum class Levels { primary, primary_secondary, all };

// Tells whether index p stands on the terminator or has just stepped over it. The byte before p is
// tested first, because s[p] would already lie beyond the string in the second case; p > 0 keeps
// that test from reading before the start.
bool used_up(const uint8_t *s, uint32_t p)
{
    return (p > 0 && s[p - 1] == 0) || s[p] == 0;
}

int32_t compare_chunk(KETL_SORT_CELL *const *a, uint32_t na, KETL_SORT_CELL *const *b, uint32_t nb,
                      Levels levels)
{
    if (levels == Levels::all)
        return KETL_CHARSET_Utf8SortCompareLevels(a, na, b, nb);
    // The secondary weights are looked at only when the primaries of the chunk tie.
    int32_t r = KETL_CHARSET_Utf8SortCompareLevel(a, na, b, nb, 1);
    if (r == kSortEqual && levels == Levels::primary_secondary)
        r = KETL_CHARSET_Utf8SortCompareLevel(a, na, b, nb, 2);
    return r;
}

// Two arrays of 32 characters on the stack, filled chunk after chunk.
int32_t compare_chunked(const uint8_t *s1, const uint8_t *s2, uint32_t limit, const char *alpha,
                        Levels levels)
{
    OZL_ASSERT(s1 != NULL && s2 != NULL);
    // An empty string is settled here: two are equal, and one sorts before any other string.
    if (s1[0] == 0 || s2[0] == 0)
        return s1[0] == s2[0] ? kSortEqual : s1[0] == 0 ? kSortSmaller : kSortGreater;
    KETL_SORT_CELL cells1[3 * kChunkChars], cells2[3 * kChunkChars];
    KETL_SORT_CELL *a[3 * kChunkChars], *b[3 * kChunkChars];
    // The pointers are set once; each round overwrites the cells behind them.
    for (uint32_t k = 0; k < 3 * kChunkChars; ++k) {
        a[k] = &cells1[k];
        b[k] = &cells2[k];
    }
    uint32_t p1 = 0, p2 = 0;
    for (;;) {
        uint32_t na = KETL_CHARSET_Utf8SortCreateSortingArray(s1, a, kChunkChars, &p1, alpha);
        uint32_t nb = KETL_CHARSET_Utf8SortCreateSortingArray(s2, b, kChunkChars, &p2, alpha);
        // The requested levels are all decided on this chunk before the next is read, so an accent
        // difference in the first 32 characters outweighs a primary difference in the 33rd.
        int32_t r = compare_chunk(a, na, b, nb, levels);
        if (r != kSortEqual)
            return r;
        // Reached only on a tie. If one string ends here and the other goes on, the shorter is
        // smaller.
        bool end1 = used_up(s1, p1), end2 = used_up(s2, p2);
        if (end1 || end2)
            return end1 == end2 ? kSortEqual : end1 ? kSortSmaller : kSortGreater;
        // The limit is a string index tested only between chunks, so up to a whole chunk may be
        // compared beyond it. Strings that tie this far count as equal.
        if (p1 >= limit || p2 >= limit)
            return kSortEqual;
    }
}

// Turns the codes 0, 1 and 2 into 0, 1 and -1, so callers can test the sign.
int32_t disco(int32_t r)
{
    return r == kSortSmaller ? -1 : r;
}
} // namespace

// Because zero weights are skipped only after a match, {5,0,7} equals {5,7}, while a leading zero
// is compared as it stands and {0,5} is smaller than {5}.
int32_t compare_level(KETL_SORT_CELL *const *a, uint32_t na, KETL_SORT_CELL *const *b, uint32_t nb,
                      uint32_t level, uint32_t *pi, uint32_t *pj)
{
    uint32_t i = 0, j = 0;
    while (i < na && j < nb && a[i]->weight[level] == b[j]->weight[level]) {
        ++i;
        ++j;
        // Ignorable cells are skipped only after a match.
        while (i < na && a[i]->weight[level] == 0)
            ++i;
        while (j < nb && b[j]->weight[level] == 0)
            ++j;
    }
    *pi = i;
    *pj = j;
    if (i == na)
        return j == nb ? kSortEqual : kSortSmaller;
    if (j == nb)
        return kSortGreater;
    return a[i]->weight[level] > b[j]->weight[level] ? kSortGreater : kSortSmaller;
}

const char *current_alphabet()
{
    char *line = nullptr;
    if (KETL_GetCLAlphaSortLine(&line) != KETL_RETURN_OK)
        return nullptr;
    return line;
}
} // namespace ketl

extern "C" {

// Callers count levels from 1, the weight array from 0.
int32_t KETL_CHARSET_Utf8SortCompareLevel(KETL_SORT_CELL *const *a, uint32_t na,
                                          KETL_SORT_CELL *const *b, uint32_t nb, uint32_t level)
{
    OZL_ASSERT(level >= 1 && level <= 3);
    uint32_t i, j;
    return ketl::compare_level(a, na, b, nb, level - 1, &i, &j);
}

// A later level counts only if the whole arrays tie on the earlier ones.
int32_t KETL_CHARSET_Utf8SortCompareLevels(KETL_SORT_CELL *const *a, uint32_t na,
                                           KETL_SORT_CELL *const *b, uint32_t nb)
{
    int32_t r = ketl::kSortEqual;
    for (uint32_t level = 1; level <= 3 && r == ketl::kSortEqual; ++level)
        r = KETL_CHARSET_Utf8SortCompareLevel(a, na, b, nb, level);
    return r;
}

// Returns 0, 1 or 2 for equal, greater or smaller, not a signed result.
int32_t KETL_CHARSET_Utf8SortCompare2(const uint8_t *s1, const uint8_t *s2, uint32_t limit,
                                      const char *alpha)
{
    return ketl::compare_chunked(s1, s2, limit, alpha, ketl::Levels::all);
}

int32_t KETL_CHARSET_Utf8SortCompareDisco(const uint8_t *s1, const uint8_t *s2)
{
    return ketl::disco(
        ketl::compare_chunked(s1, s2, ketl::kDiscoLimit, nullptr, ketl::Levels::all));
}

int32_t KETL_CHARSET_Utf8SortCompareDiscoWithoutCaseWithoutAccent(const uint8_t *s1,
                                                                  const uint8_t *s2)
{
    return ketl::disco(
        ketl::compare_chunked(s1, s2, ketl::kDiscoLimit, nullptr, ketl::Levels::primary));
}

int32_t KETL_CHARSET_Utf8SortCompareDiscoWithoutCase(const uint8_t *s1, const uint8_t *s2)
{
    return ketl::disco(
        ketl::compare_chunked(s1, s2, ketl::kDiscoLimit, nullptr, ketl::Levels::primary_secondary));
}
}
