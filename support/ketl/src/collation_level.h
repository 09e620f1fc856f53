// The level walk shared by the comparisons and the character-range reference.
#pragma once

#include "ketl/ketl_sort.h"

namespace ketl
{
constexpr int32_t kSortEqual = 0;
constexpr int32_t kSortGreater = 1;
constexpr int32_t kSortSmaller = 2;

/* Compares weight `level` (0 to 2) of a and b; *i and *j are left on the cells where the walk
 * stopped. */
int32_t compare_level(KETL_SORT_CELL *const *a, uint32_t na, KETL_SORT_CELL *const *b, uint32_t nb,
                      uint32_t level, uint32_t *i, uint32_t *j);

/* The current language's alphabet line, NULL when it has none. */
const char *current_alphabet();
} // namespace ketl
