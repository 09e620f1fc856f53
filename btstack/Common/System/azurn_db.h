/* One SQL statement with typed arguments and typed results, under the connection's lock,
 * every failure turned into a stack result code. */
#pragma once

#include <stdint.h>

#include <sqlite3.h>

enum {
    AZURN_DB_TYPE_DOUBLE = 1,
    AZURN_DB_TYPE_INT32 = 2,
    AZURN_DB_TYPE_INT64 = 3,
    AZURN_DB_TYPE_NULL = 4,
    AZURN_DB_TYPE_TEXT = 5,
};

/* An argument (its value) or a result (the address that receives the column's value). A text
 * result receives a heap copy (char *, null for an SQL null) that the caller frees. */
typedef struct AZURN_DB_VALUE {
    uint32_t type;
    union {
        int64_t i64;      /* types 1 (converted to floating point) and 3 */
        int32_t i32;      /* type 2 */
        const char *text; /* type 5, kept alive by the caller */
        void *address;    /* results */
    } value;
    uint32_t length; /* bytes of a text argument */
    uint32_t column; /* column of a result */
} AZURN_DB_VALUE;

extern "C" {
/* Fills the results from the first row: 0; 4 bad arguments, 8 no row, 21 prepare, 22 bind,
 * 23 step, 24 fetch failed. */
uint32_t Azurn_DB_ExecuteWithResults(sqlite3 *db, const char *sql, uint32_t argCount,
                                     const AZURN_DB_VALUE *args, uint32_t resultCount,
                                     const AZURN_DB_VALUE *results);
/* A statement without results: 0, or the codes above. */
uint32_t Azurn_DB_Execute(sqlite3 *db, const char *sql, uint32_t argCount,
                          const AZURN_DB_VALUE *args);
}
