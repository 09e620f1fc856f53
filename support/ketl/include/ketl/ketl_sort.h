/* Collation of UTF-8 strings: by base letter, then accent, then case. Each character becomes
 * three weight cells (its collation elements, padded with all-zero cells); comparisons walk
 * those cells level by level. Results: 0 equal, 1 first greater, 2 first smaller (-1 for the
 * Disco calls). The collation start-up must have run before any lookup. */
#ifndef KETL_SORT_H
#define KETL_SORT_H

#include <stdint.h>

#include "ketl/ketl_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Weights by level: 0 primary, 1 secondary, 2 tertiary; 0 is ignorable at its level. */
typedef struct KETL_SORT_CELL {
    uint16_t weight[3];
} KETL_SORT_CELL;

/* A reusable sorting record: up to maxChars characters per string, built chunkChars at a time;
 * the pointer arrays are preset to consecutive cells of the matching storage. */
typedef struct KETL_SORT_DATA {
    uint32_t maxChars;
    uint32_t chunkChars;
    KETL_SORT_CELL **array1;
    KETL_SORT_CELL **array2;
    KETL_SORT_CELL *cells1;
    KETL_SORT_CELL *cells2;
} KETL_SORT_DATA;

/* Elements */

/* The 1 to 3 collation elements of a code point into out[0..2]; their count. */
KETL_API uint32_t KETL_CHARSET_Utf8SortGetElements(uint32_t code, KETL_SORT_CELL out[3]);
/* Three cells per character from *index, at most maxChars characters, the primary of the first
 * cell replaced by the alphabet line's position when it lists the character; the cells filled.
 * The index is left after the last character taken, or after the NUL. */
KETL_API uint32_t KETL_CHARSET_Utf8SortCreateSortingArray(const uint8_t *str,
                                                          KETL_SORT_CELL **array, uint32_t maxChars,
                                                          uint32_t *index, const char *alpha);
/* The same within [*index, end): stops before a character that would cross the end. */
KETL_API uint32_t KETL_CHARSET_Utf8SortCreateSortingArray_opt(const uint8_t *str,
                                                              KETL_SORT_CELL **array,
                                                              uint32_t maxChars, uint32_t *index,
                                                              uint32_t end, const char *alpha);
/* No Pinyin order is provided: 0. */
KETL_API uint32_t KETL_CHARSET_Utf8SortGetPinyinStr(const uint8_t *str, uint8_t *out,
                                                    uint32_t size);

/* Start-up */

/* Once per process; later calls do nothing. */
KETL_API void KETL_CHARSET_Utf8SortInit(void);
KETL_API void KETL_CHARSET_Utf8SortUnInit(void);

/* Comparisons (no allocation) */

KETL_API int32_t KETL_CHARSET_Utf8SortCompareLevel(KETL_SORT_CELL *const *a, uint32_t na,
                                                   KETL_SORT_CELL *const *b, uint32_t nb,
                                                   uint32_t level);
/* Levels 1, 2 and 3 in turn; the first non-zero result. */
KETL_API int32_t KETL_CHARSET_Utf8SortCompareLevels(KETL_SORT_CELL *const *a, uint32_t na,
                                                    KETL_SORT_CELL *const *b, uint32_t nb);
/* 32 characters at a time, three levels per chunk, until a string ends or a position reaches
 * the byte limit. */
KETL_API int32_t KETL_CHARSET_Utf8SortCompare2(const uint8_t *s1, const uint8_t *s2, uint32_t limit,
                                               const char *alpha);
KETL_API int32_t KETL_CHARSET_Utf8SortCompareDisco(const uint8_t *s1, const uint8_t *s2);
KETL_API int32_t KETL_CHARSET_Utf8SortCompareDiscoWithoutCaseWithoutAccent(const uint8_t *s1,
                                                                           const uint8_t *s2);
KETL_API int32_t KETL_CHARSET_Utf8SortCompareDiscoWithoutCase(const uint8_t *s1, const uint8_t *s2);

/* Bounded comparisons and hashes over a sorting record */

KETL_API KETL_SORT_DATA *KETL_CHARSET_Utf8SortCompare_AllocData(uint32_t maxChars,
                                                                uint32_t chunkChars);
KETL_API void KETL_CHARSET_Utf8SortCompare_FreeData(KETL_SORT_DATA *data);
/* Primaries chunk by chunk, then levels 2 and 3 over everything taken, up to `levels`. A NULL
 * record means a private one of 32 characters. */
KETL_API int32_t KETL_CHARSET_Utf8SortCompare_opt(const uint8_t *s1, uint32_t len1,
                                                  const uint8_t *s2, uint32_t len2,
                                                  const char *alpha, KETL_SORT_DATA *data,
                                                  uint32_t levels);
/* FNV-1a of the first `weights` weights of every cell of the first maxChars characters; kind 0
 * is 32 bits (sign-extended), 1 is 64 bits. */
KETL_API uint64_t KETL_CHARSET_Utf8Hash(const uint8_t *str, uint32_t len, const char *alpha,
                                        KETL_SORT_DATA *data, uint32_t kind, uint32_t weights);

/* Shared compare tables: the caller holds the matching lock around a whole sequence. */

/* Non-NULL locks, NULL unlocks. */
KETL_API void KETL_CHARSET_Utf8SortSetCompareLock(const void *lock);
/* Up to 20 characters from the offset become the reference; the cells filled. */
KETL_API uint32_t KETL_CHARSET_Utf8SortSetCompare(const uint8_t *str, uint32_t offset);
/* The reference against up to 20 characters from the offset, three levels. */
KETL_API int32_t KETL_CHARSET_Utf8SortCompareTo(const uint8_t *str, uint32_t offset);

KETL_API void KETL_CHARSET_Utf8SortSetCompareCharacLock(const void *lock);
/* Characters first to last (from 0) become the character-range reference; 0, 200 or 201. */
KETL_API uint32_t KETL_CHARSET_Utf8SortSetCompareCharac(const uint8_t *str, uint32_t first,
                                                        uint32_t last);
/* The reference against characters first to last at level 1; 0, 200 or 201. *result gets 0, 1
 * or 2 from the reference's side; *position the reference cells used up, the candidate's cell
 * count, or the last matching cell. */
KETL_API uint32_t KETL_CHARSET_Utf8SortSetCompareCharacTo(const uint8_t *str, uint32_t first,
                                                          uint32_t last, uint32_t *position,
                                                          uint32_t start, uint16_t *result);

#ifdef __cplusplus
}
#endif

#endif
