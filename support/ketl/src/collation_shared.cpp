// The collation start-up and the shared compare tables: a 20-character reference compared
// with many candidates, and a character-range reference. Callers serialise each pair with its
// lock call; the calls themselves do not lock.
#include <stdlib.h>
#include <string.h>

#include "collation_level.h"
#include "collation_tables.h"
#include "ketl/ketl_os.h"
#include "ketl/ketl_return.h"
#include "ketl/ketl_utf8.h"
#include "ozl/ozl_assert.h"

namespace
{
constexpr uint32_t kCompareChars = 20;
constexpr uint32_t kCompareCells = 3 * kCompareChars;

// Set last in the start-up; while it is false, the mutexes and both tables must not be used.
bool KETLUtf8SortInitDone = false;
KETL_SORT_CELL **KETLUtf8SortingCompareTab1 = nullptr;
KETL_SORT_CELL **KETLUtf8SortingCompareTab2 = nullptr;
uint32_t KETLUtf8SortingCompareLen1 = 0;
uint32_t KETLUtf8SortingCompareLen2 = 0;
ketl_mutex compare_mutex;
ketl_mutex charac_mutex;

// The character-range reference: an array of cell pointers and its cells, allocated per call.
KETL_SORT_CELL **KETLUtf8SortingCompareTabCharac1 = nullptr;
KETL_SORT_CELL *charac_cells = nullptr;
uint32_t charac_allocated = 0;
uint32_t KETLUtf8SortingCompareLenCharac1 = 0;

// Each cell is its own allocation here, unlike in new_array, so the table must go back through
// free_table.
KETL_SORT_CELL **new_table()
{
    auto **t = static_cast<KETL_SORT_CELL **>(malloc(kCompareCells * sizeof(KETL_SORT_CELL *)));
    OZL_ASSERT(t != NULL);
    for (uint32_t k = 0; k < kCompareCells; ++k) {
        t[k] = static_cast<KETL_SORT_CELL *>(malloc(sizeof(KETL_SORT_CELL)));
        OZL_ASSERT(t[k] != NULL);
    }
    return t;
}

// Takes the pointer by reference, so the global is null afterwards rather than dangling.
void free_table(KETL_SORT_CELL **&t)
{
    for (uint32_t k = 0; k < kCompareCells; ++k)
        free(t[k]);
    free(t);
    t = nullptr;
}

// Up to 20 characters from the offset, built into one of the two tables.
uint32_t build_compare(const uint8_t *str, uint32_t offset, KETL_SORT_CELL **table)
{
    OZL_ASSERT(KETLUtf8SortInitDone && str != NULL);
    // 20 characters of at most 4 bytes and a terminator make 81 bytes.
    uint8_t copy[4 * kCompareChars + 1];
    // offset is added to the pointer, so it counts bytes and must fall on the start of a
    // character.
    uint32_t n = KETL_CHARSET_Utf8StringCopy(str + offset, copy, kCompareChars);
    // The array builder stops at a zero code and has no length of its own, so the copy must be
    // terminated.
    copy[n] = 0;
    uint32_t index = 0;
    return KETL_CHARSET_Utf8SortCreateSortingArray(copy, table, kCompareChars, &index,
                                                   ketl::current_alphabet());
}

// take is only a switch: non-null locks, null unlocks, and the pointer is not followed. The
// mutexes exist only between start-up and shutdown.
void lock(ketl_mutex *mutex, const void *take)
{
    OZL_ASSERT(KETLUtf8SortInitDone);
    if (take != NULL)
        ketl_mutex_lock(mutex);
    else
        ketl_mutex_unlock(mutex);
}

// Characters first to last of a string, NUL-terminated in a new buffer, or a status.
struct RangeCopy {
    uint8_t *text = nullptr;
    uint32_t chars = 0;
    uint32_t status = KETL_RETURN_OK;
    // Releases the buffer on each way out of the callers, early returns included; free accepts
    // null.
    ~RangeCopy() { free(text); }
};

// Both ends are included and count characters: first 2 and last 4 copy three characters into a
// buffer of 13 bytes. A null string or a reversed range sets a failed status.
void copy_range(const uint8_t *str, uint32_t first, uint32_t last, RangeCopy &out)
{
    if (str == NULL || last < first) {
        out.status = KETL_RETURN_FAILED;
        return;
    }
    out.chars = last - first + 1;
    out.text = static_cast<uint8_t *>(calloc(4 * static_cast<size_t>(out.chars) + 1, 1));
    if (out.text == NULL) {
        out.status = KETL_RETURN_NO_MEMORY;
        return;
    }
    int32_t offset = 0;
    if (first > 0) {
        // Turns the character number into a byte offset; a negative answer is passed on as
        // failure.
        offset = KETL_CHARSET_Utf8SkipCharacters(str, static_cast<int32_t>(first));
        if (offset < 0) {
            out.status = KETL_RETURN_FAILED;
            return;
        }
    }
    uint32_t n = KETL_CHARSET_Utf8StringCopy(str + offset, out.text, out.chars);
    out.text[n] = 0;
}

// A sorting array of 3 x chars cells: the pointers, then the cells they point at.
KETL_SORT_CELL **new_array(uint32_t chars, KETL_SORT_CELL *&cells)
{
    // Widened before multiplying, so a large count does not wrap at 32 bits. The caller frees the
    // pointer array and the cell block separately.
    size_t n = 3 * static_cast<size_t>(chars);
    auto **array = static_cast<KETL_SORT_CELL **>(malloc(n * sizeof(KETL_SORT_CELL *)));
    cells = static_cast<KETL_SORT_CELL *>(malloc(n * sizeof(KETL_SORT_CELL)));
    OZL_ASSERT(array != NULL && cells != NULL);
    for (size_t k = 0; k < n; ++k)
        array[k] = &cells[k];
    return array;
}
} // namespace

extern "C" {

// A repeated call does nothing. The flag is tested without a lock, so the first call must finish
// before other threads use the sorting functions.
void KETL_CHARSET_Utf8SortInit(void)
{
    if (KETLUtf8SortInitDone)
        return;
    ketl::bind_collation_tables(true);
    KETLUtf8SortingCompareTab1 = new_table();
    KETLUtf8SortingCompareTab2 = new_table();
    KETLUtf8SortingCompareLen1 = KETLUtf8SortingCompareLen2 = 0;
    ketl_mutex_init(&compare_mutex, 0);
    ketl_mutex_init(&charac_mutex, 0);
    KETLUtf8SortInitDone = true;
}

void KETL_CHARSET_Utf8SortUnInit(void)
{
    if (!KETLUtf8SortInitDone)
        return;
    ketl::bind_collation_tables(false);
    KETLUtf8SortInitDone = false;
    free_table(KETLUtf8SortingCompareTab1);
    free_table(KETLUtf8SortingCompareTab2);
    ketl_mutex_destroy(&compare_mutex);
    ketl_mutex_destroy(&charac_mutex);
}

// One comparison sequence is: non-null to lock, KETL_CHARSET_Utf8SortSetCompare, the
// KETL_CHARSET_Utf8SortCompareTo calls, then null to unlock. Without the lock another thread could
// replace the reference in between.
void KETL_CHARSET_Utf8SortSetCompareLock(const void *take)
{
    lock(&compare_mutex, take);
}

void KETL_CHARSET_Utf8SortSetCompareCharacLock(const void *take)
{
    lock(&charac_mutex, take);
}

// Keeps the reference in the first table and returns its cell count, at most 60.
uint32_t KETL_CHARSET_Utf8SortSetCompare(const uint8_t *str, uint32_t offset)
{
    KETLUtf8SortingCompareLen1 = build_compare(str, offset, KETLUtf8SortingCompareTab1);
    return KETLUtf8SortingCompareLen1;
}

// Rebuilds only the second table, so one reference serves many candidates. Returns 0, 1 or 2 for a
// reference that is equal, greater or smaller.
int32_t KETL_CHARSET_Utf8SortCompareTo(const uint8_t *str, uint32_t offset)
{
    KETLUtf8SortingCompareLen2 = build_compare(str, offset, KETLUtf8SortingCompareTab2);
    return KETL_CHARSET_Utf8SortCompareLevels(
        KETLUtf8SortingCompareTab1, KETLUtf8SortingCompareLen1, KETLUtf8SortingCompareTab2,
        KETLUtf8SortingCompareLen2);
}

uint32_t KETL_CHARSET_Utf8SortSetCompareCharac(const uint8_t *str, uint32_t first, uint32_t last)
{
    RangeCopy copy;
    copy_range(str, first, last, copy);
    // Returning before the frees below leaves the previous reference in place when the new range
    // cannot be copied.
    if (copy.status != KETL_RETURN_OK)
        return copy.status;
    free(KETLUtf8SortingCompareTabCharac1);
    free(charac_cells);
    KETLUtf8SortingCompareTabCharac1 = new_array(copy.chars, charac_cells);
    charac_allocated = 3 * copy.chars;
    uint32_t index = 0;
    KETLUtf8SortingCompareLenCharac1 = KETL_CHARSET_Utf8SortCreateSortingArray(
        copy.text, KETLUtf8SortingCompareTabCharac1, copy.chars, &index, ketl::current_alphabet());
    return KETL_RETURN_OK;
}

// Compares the range with the stored reference on primary weights only. Without a reference, with
// no cells on either side or with start other than 0, it returns KETL_RETURN_FAILED and leaves
// both outputs untouched.
uint32_t KETL_CHARSET_Utf8SortSetCompareCharacTo(const uint8_t *str, uint32_t first, uint32_t last,
                                                 uint32_t *position, uint32_t start,
                                                 uint16_t *result)
{
    if (position == NULL || result == NULL)
        return KETL_RETURN_FAILED;
    RangeCopy copy;
    copy_range(str, first, last, copy);
    if (copy.status != KETL_RETURN_OK)
        return copy.status;
    KETL_SORT_CELL *cells = nullptr;
    KETL_SORT_CELL **array = new_array(copy.chars, cells);
    uint32_t index = 0;
    uint32_t n = KETL_CHARSET_Utf8SortCreateSortingArray(copy.text, array, copy.chars, &index,
                                                         ketl::current_alphabet());
    uint32_t status = KETL_RETURN_FAILED;
    uint32_t r = KETLUtf8SortingCompareLenCharac1;
    if (KETLUtf8SortingCompareTabCharac1 != nullptr && r > 0 && n > 0 && start == 0) {
        // The position counts cells, not characters. If each character has one primary, a
        // two-character reference has r = 6: a full match reports 6, and a mismatch on the second
        // character stops at i = 3 and reports 2.
        uint32_t i, j;
        *result = static_cast<uint16_t>(
            ketl::compare_level(KETLUtf8SortingCompareTabCharac1, r, array, n, 0, &i, &j));
        *position = i == r ? r : j == n ? j : i - 1;
        status = KETL_RETURN_OK;
    }
    // Reached on success and failure alike, so the temporary array is released either way.
    free(array);
    free(cells);
    return status;
}
}
