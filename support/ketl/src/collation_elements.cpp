// Collation elements of one code point from the packed tables, and the sorting arrays built
// from them.
#include "collation_tables.h"
#include "ketl/ketl_mngt.h"
#include "ketl/ketl_return.h"
#include "ketl/ketl_sort.h"
#include "ketl/ketl_utf8.h"
#include "ketl_log.h"
#include "ozl/ozl_assert.h"

namespace ketl
{
namespace
{
// The initialiser is positional: its order must follow the members of CollationBindings, or code
// points would be looked up in the wrong table.
const CollationBindings kTables = {cKETLSortingLatinTab1,
                                   cKETLSortingLatinTab2,
                                   cKETLSortingGeneralPunctuationTab,
                                   cKETLSortingGreekTab,
                                   cKETLSortingCyrillicTab,
                                   cKETLSortingCJKTab1,
                                   cKETLSortingCJKTab2,
                                   cKETLSortingCJKTab3,
                                   cKETLSortingCharJapTab1,
                                   cKETLSortingCharJapTab2,
                                   cKETLSortingCharJapTab1Level2,
                                   cKETLSortingArabTab1,
                                   cKETLSortingArabTab2,
                                   cKETLSortingArabTab3,
                                   cKETLSortingHebrewTab,
                                   cKETLSorting3CharTab,
                                   nullptr};

// Null until bind_collation_tables(true). The lookups below use it without a test; the public
// entry points assert it first.
const CollationBindings *tables = nullptr;

constexpr uint16_t kCommonSecondary = 0x20;
constexpr uint16_t kCommonTertiary = 0x02;
constexpr uint32_t kExpansions = 35;
constexpr uint32_t kKanaKinds = 9;
constexpr uint32_t kKanaMark = 5;

const uint32_t cKETLKoreanCorrespondingAlphabet[19] = {
    0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141, 0x3142, 0x3143, 0x3145,
    0x3146, 0x3147, 0x3148, 0x3149, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
// The alphabet order of each initial consonant: its position from 1.
const uint16_t cKETLKoreanAlphabetOrder[19] = {1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                               11, 12, 13, 14, 15, 16, 17, 18, 19};

// Takes count bits of v starting at bit from; the shift binds tighter than the mask. bits(0x60, 5,
// 4) is 3. count must stay below 32.
uint32_t bits(uint32_t v, int from, int count)
{
    return v >> from & ((1u << count) - 1);
}

void set(KETL_SORT_CELL &c, uint16_t p, uint16_t s, uint16_t t)
{
    c.weight[0] = p;
    c.weight[1] = s;
    c.weight[2] = t;
}

// Unpacks 29 bits of small indices into the constant weight tables, in the widths 5 and 4, then 4,
// 5 and 3, then 3, 3 and 2. The first cell's secondary is not stored, since it is the common one.
// There are three cells in every case.
uint32_t expansion(const ExpansionEntry &e, KETL_SORT_CELL out[3])
{
    uint32_t v = e.indices;
    set(out[0], cKETLConstSorting_0_0[bits(v, 0, 5)], kCommonSecondary,
        cKETLConstSorting_0_2[bits(v, 5, 4)]);
    set(out[1], cKETLConstSorting_1_0[bits(v, 9, 4)], cKETLConstSorting_1_1[bits(v, 13, 5)],
        cKETLConstSorting_1_2[bits(v, 18, 3)]);
    set(out[2], cKETLConstSorting_2_0[bits(v, 21, 3)], cKETLConstSorting_2_1[bits(v, 24, 3)],
        cKETLConstSorting_2_2[bits(v, 27, 2)]);
    return 3;
}

// The low 16 bits are the first primary itself; the rest are table indices. Bit 20 tells whether a
// second cell follows. For 0x00001234 the primary is 0x1234, both indices are 0 and one cell is
// returned.
uint32_t format_a(uint32_t v, KETL_SORT_CELL out[3])
{
    set(out[0], static_cast<uint16_t>(v), cKETLConstSorting_0_1[bits(v, 16, 1)],
        cKETLConstSorting_0_2[bits(v, 17, 3)]);
    if (bits(v, 20, 1) == 0)
        return 1;
    set(out[1], cKETLConstSorting_1_0[bits(v, 21, 4)], cKETLConstSorting_1_1[bits(v, 25, 5)],
        cKETLConstSorting_1_2[bits(v, 30, 2)]);
    return 2;
}

// Like format_a, but with a 3-bit secondary index, which moves the second-cell flag to bit 22 and
// leaves one bit for the second primary.
uint32_t format_b(uint32_t v, KETL_SORT_CELL out[3])
{
    set(out[0], static_cast<uint16_t>(v), cKETLConstSorting_0_1[bits(v, 16, 3)],
        cKETLConstSorting_0_2[bits(v, 19, 3)]);
    if (bits(v, 22, 1) == 0)
        return 1;
    set(out[1], cKETLConstSorting_1_0[bits(v, 23, 1)], cKETLConstSorting_1_1[bits(v, 24, 5)],
        cKETLConstSorting_1_2[bits(v, 29, 2)]);
    return 2;
}

// Here the first primary is an index and the raw 16-bit primary, bits 6 to 21, goes into the
// second cell, so at least two cells result. Bit 22 adds a third that has no primary weight.
uint32_t format_c(uint32_t v, KETL_SORT_CELL out[3])
{
    set(out[0], cKETLConstSorting_0_0[bits(v, 0, 3)], cKETLConstSorting_0_1[bits(v, 3, 1)],
        cKETLConstSorting_0_2[bits(v, 4, 2)]);
    set(out[1], static_cast<uint16_t>(bits(v, 6, 16)), 0, 0);
    if (bits(v, 22, 1) == 0)
        return 2;
    set(out[2], 0, cKETLConstSorting_2_1[bits(v, 23, 2)], cKETLConstSorting_2_2[bits(v, 25, 1)]);
    return 3;
}

uint32_t kana(const KanaEntry &e, KETL_SORT_CELL out[3])
{
    // For a mark the entry's primary field holds a secondary weight. The cell's own primary is 0,
    // so the mark does not count at level 1 after a matching cell.
    if (e.kind == kKanaMark) {
        set(out[0], 0, e.primary, e.tertiary);
        return 1;
    }
    set(out[0], e.primary, kCommonSecondary, e.tertiary);
    if (e.kind == 0)
        return 1;
    // Must come before the row lookup below, which is indexed by kind. An unknown kind is logged
    // and keeps its first cell only.
    if (e.kind >= kKanaKinds) {
        KETL_LOG(SUP_LOG_WARN, "error char");
        return 1;
    }
    const uint16_t *row = tables->kanaLevel2[e.kind];
    set(out[1], row[0], row[1], row[2]);
    return 2;
}

// Derives weights from the code point instead of a table, splitting it at bit 15 so that code
// order is kept. U+4E00 with base 0xFB40 gives primaries 0xFB40 and 0xCE00; U+9FAF gives 0xFB41
// and 0x9FAF. The set top bit keeps the second primary from being 0, which the level walk would
// skip.
uint32_t implicit(uint32_t code, uint16_t base, KETL_SORT_CELL out[3])
{
    set(out[0], static_cast<uint16_t>(base + (code >> 15)), kCommonSecondary, kCommonTertiary);
    set(out[1], static_cast<uint16_t>((code & 0x7FFF) | 0x8000), 0, 0);
    return 2;
}

bool in(uint32_t code, uint32_t first, uint32_t last)
{
    return code >= first && code <= last;
}

// The scan stops at the first larger code, so the table must be in ascending order; an entry out
// of place would not be found.
const ExpansionEntry *find_expansion(uint32_t code)
{
    for (uint32_t i = 0; i < kExpansions && tables->expansions[i].code <= code; ++i)
        if (tables->expansions[i].code == code)
            return &tables->expansions[i];
    return nullptr;
}

// Accepts only the two ranges lookup lets through; a smaller code would wrap in the subtraction
// below.
uint32_t hangul(uint32_t code, KETL_SORT_CELL out[3])
{
    if (in(code, 0x3131, 0x318E)) {
        // An initial consonant gets its alphabet position as primary. Other letters of this block
        // get primary 0 and are told apart by their code at level 2.
        for (uint32_t k = 0; k < 19; ++k)
            if (cKETLKoreanCorrespondingAlphabet[k] == code) {
                set(out[0], cKETLKoreanAlphabetOrder[k], static_cast<uint16_t>(code), 0);
                return 1;
            }
        set(out[0], 0, static_cast<uint16_t>(code), 0);
        return 1;
    }
    // Each initial consonant covers 588 syllables, 21 vowels times 28 endings. U+B098 is 1176 past
    // U+AC00, so lead is 2, the primary 3 and the secondary 0x3134. The last syllable, U+D7A3,
    // gives 18, the last index. Syllables with one initial tie on two levels, and the code in the
    // tertiary orders them.
    uint32_t lead = (code - 0xAC00) / 588;
    set(out[0], cKETLKoreanAlphabetOrder[lead],
        static_cast<uint16_t>(cKETLKoreanCorrespondingAlphabet[lead]), static_cast<uint16_t>(code));
    return 1;
}

// The four narrow tables of one element each.
bool single_element(uint32_t code, KETL_SORT_CELL &out)
{
    if (in(code, 0x0621, 0x064A)) {
        // The low 12 bits are the primary, the top 4 the tertiary.
        uint16_t v = tables->arab1[code - 0x0621];
        set(out, v & 0x0FFF, kCommonSecondary, v >> 12);
    } else if (in(code, 0xFE8D, 0xFEF4)) {
        // Adding 17 puts these tertiaries at 17 to 32, clear of the 0 to 15 of the range above, so
        // equal primaries still differ at level 3.
        uint16_t v = tables->arab2[code - 0xFE8D];
        set(out, v & 0x0FFF, kCommonSecondary, static_cast<uint16_t>((v >> 12) + 17));
    } else if (in(code, 0x067E, 0x06CC)) {
        // A zero entry gives an all-zero cell, not a common secondary and tertiary with no
        // primary.
        uint16_t p = tables->arab3[code - 0x067E];
        set(out, p, p ? kCommonSecondary : 0, p ? kCommonTertiary : 0);
    } else if (in(code, 0x05D0, 0x05EA)) {
        uint16_t v = tables->hebrew[code - 0x05D0];
        set(out, v & 0x1FFF, kCommonSecondary, cKETLConstSorting_0_2[v >> 13]);
    } else {
        return false;
    }
    return true;
}

// Returns how many cells of out were written, 1 to 3; the others are left untouched.
uint32_t lookup(uint32_t code, KETL_SORT_CELL out[3])
{
    // Expansions are tried first, so an entry there overrides the range tables below.
    if (const ExpansionEntry *e = find_expansion(code))
        return expansion(*e, out);
    if (code < 0x0234)
        return format_a(tables->latin1[code], out);
    if (in(code, 0x0250, 0x02AD))
        return format_a(tables->latin2[code - 0x0250], out);
    if (in(code, 0x2013, 0x2024))
        return format_a(tables->punctuation[code - 0x2013], out);
    if (in(code, 0x0374, 0x03F5))
        return format_a(tables->greek[code - 0x0374], out);
    if (in(code, 0x0400, 0x04F9))
        return format_b(tables->cyrillic[code - 0x0400], out);
    if (in(code, 0x2E80, 0x2EF3))
        return format_c(tables->cjk1[code - 0x2E80], out);
    if (in(code, 0xF900, 0xFA2D))
        return format_c(tables->cjk2[code - 0xF900], out);
    if (in(code, 0x2F800, 0x2FA1D))
        return format_c(tables->cjk3[code - 0x2F800], out);
    if (in(code, 0x3400, 0x4DBF) || in(code, 0x20000, 0x2A6DF))
        return implicit(code, 0xFB80, out);
    if (in(code, 0x4E00, 0x9FAF))
        return implicit(code, 0xFB40, out);
    if (in(code, 0x3000, 0x30FE))
        return kana(tables->kana1[code - 0x3000], out);
    if (in(code, 0xFF01, 0xFF9F))
        return kana(tables->kana2[code - 0xFF01], out);
    if (single_element(code, out[0]))
        return 1;
    // A code in no range still yields one cell, with all weights zero, rather than an error.
    if (in(code, 0x3131, 0x318E) || in(code, 0xAC00, 0xD7A3))
        return hangul(code, out);
    set(out[0], 0, 0, 0);
    return 1;
}

// One character into its three cells, the alphabet line's position replacing its primary.
void fill_character(uint32_t code, KETL_SORT_CELL *const *cells, const char *alpha)
{
    KETL_SORT_CELL elements[3];
    uint32_t n = lookup(code, elements);
    // Every character takes exactly three cells. Unused ones must be cleared, because the array
    // may still hold weights of an earlier chunk.
    for (uint32_t k = 0; k < 3; ++k) {
        if (k < n)
            *cells[k] = elements[k];
        else
            set(*cells[k], 0, 0, 0);
    }
    uint16_t position = 0;
    // Only the first primary is replaced, and only when the line contains the character. The
    // accent and case weights stay those of the tables.
    if (alpha != nullptr && KETL_GetCLAlphaSortParam(code, &position, alpha) == KETL_RETURN_FOUND)
        cells[0]->weight[0] = position;
}
} // namespace

// Must be called with true before any lookup. After false, the assertions in the entry points
// catch further use.
void bind_collation_tables(bool bound)
{
    tables = bound ? &kTables : nullptr;
}
} // namespace ketl

extern "C" {

uint32_t KETL_CHARSET_Utf8SortGetElements(uint32_t code, KETL_SORT_CELL out[3])
{
    OZL_ASSERT(ketl::tables != nullptr && out != nullptr);
    return ketl::lookup(code, out);
}

// Builds cells for up to maxChars characters from *index on and returns the cell count, three per
// character. array needs 3 * maxChars pointers to valid cells. *index is moved on, so the next
// call continues where this one stopped.
uint32_t KETL_CHARSET_Utf8SortCreateSortingArray(const uint8_t *str, KETL_SORT_CELL **array,
                                                 uint32_t maxChars, uint32_t *index,
                                                 const char *alpha)
{
    OZL_ASSERT(str != NULL && array != NULL && index != NULL);
    OZL_ASSERT(ketl::tables != nullptr);
    uint32_t taken = 0;
    if (maxChars == 0)
        return 0;
    uint32_t code = 0;
    KETL_CHARSET_Utf8ExtractUnicode(str, index, &code);
    while (code != 0) {
        ketl::fill_character(code, array + 3 * taken, alpha);
        // Leaving before the next extraction keeps the following character unread for the next
        // call.
        if (++taken == maxChars)
            break;
        KETL_CHARSET_Utf8ExtractUnicode(str, index, &code);
    }
    return 3 * taken;
}

// Variant bounded by end, so no terminator is needed; a zero code still stops it. The room is
// tested before each extraction, so maxChars of 0 leaves *index alone.
uint32_t KETL_CHARSET_Utf8SortCreateSortingArray_opt(const uint8_t *str, KETL_SORT_CELL **array,
                                                     uint32_t maxChars, uint32_t *index,
                                                     uint32_t end, const char *alpha)
{
    OZL_ASSERT(str != NULL && array != NULL && index != NULL);
    OZL_ASSERT(ketl::tables != nullptr);
    uint32_t taken = 0;
    while (taken < maxChars) {
        uint32_t code = 0;
        // A cut character leaves the index at the end: the string is used up.
        if (KETL_CHARSET_Utf8ExtractUnicode_opt(str, index, end, &code) != 0 || code == 0)
            break;
        ketl::fill_character(code, array + 3 * taken, alpha);
        ++taken;
    }
    return 3 * taken;
}

uint32_t KETL_CHARSET_Utf8SortGetPinyinStr(const uint8_t *, uint8_t *, uint32_t)
{
    return 0;
}
}
