/*
 * Runs one SQL statement on an SQLite connection and reads at most one row.
 * Azurn_DB_ExecuteWithResults holds the connection's lock while it prepares the statement, lets
 * run bind, step once and fetch, and then finalises it. Arguments and results are described by the
 * same AZURN_DB_VALUE type: an argument carries a value, a result carries a column and the address
 * to write to. Azurn_DB_Execute is the same path with no results wanted.
 */
#include "azurn_db.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_result.h"
#include "vantordb/sql_lock.h"

#include <stdlib.h>
#include <string.h>

namespace
{

uint32_t Azurn_DB_BindArgs(sqlite3_stmt *stmt, uint32_t count, const AZURN_DB_VALUE *args)
{
    if (!AZURN_CHECK(stmt != nullptr, "pLineInfo"))
        return AZURN_RES_SQL_BIND;
    for (uint32_t i = 0; i < count; ++i) {
        const AZURN_DB_VALUE &a = args[i];
        // SQLite numbers parameters from 1, so args[0] binds to the first one.
        const int index = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        switch (a.type) {
        case AZURN_DB_TYPE_DOUBLE:
            rc = sqlite3_bind_double(stmt, index, static_cast<double>(a.value.i64));
            break;
        case AZURN_DB_TYPE_INT32:
            rc = sqlite3_bind_int(stmt, index, a.value.i32);
            break;
        case AZURN_DB_TYPE_INT64:
            rc = sqlite3_bind_int64(stmt, index, a.value.i64);
            break;
        case AZURN_DB_TYPE_NULL:
            rc = sqlite3_bind_null(stmt, index);
            break;
        case AZURN_DB_TYPE_TEXT:
            // SQLITE_STATIC means SQLite keeps the caller's pointer instead of copying, so the
            // text must stay unchanged until the statement is finalised, which happens before the
            // public call returns.
            rc = sqlite3_bind_text(stmt, index, a.value.text, static_cast<int>(a.length),
                                   SQLITE_STATIC);
            break;
        default:
            AZURN_CHECK(false, "FALSE");
            break;
        }
        if (rc != SQLITE_OK)
            return AZURN_RES_SQL_BIND;
    }
    return AZURN_RES_OK;
}

/* The statement is finalised right after: a text is copied out of its memory. */
char *copy_text(sqlite3_stmt *stmt, int column)
{
    const unsigned char *text = sqlite3_column_text(stmt, column);
    // An SQL NULL gives a null pointer; otherwise the caller owns the copy and releases it with
    // free.
    return text != nullptr ? strdup(reinterpret_cast<const char *>(text)) : nullptr;
}

/* On failure no copy is left behind: the caller only frees after success. */
void free_texts(uint32_t count, const AZURN_DB_VALUE *results)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (results[i].type != AZURN_DB_TYPE_TEXT)
            continue;
        // For a text result the address is that of the caller's char pointer.
        char **slot = static_cast<char **>(results[i].value.address);
        free(*slot);
        *slot = nullptr;
    }
}

uint32_t Azurn_DB_FetchResults(sqlite3_stmt *stmt, uint32_t count, const AZURN_DB_VALUE *results)
{
    if (!AZURN_CHECK(stmt != nullptr, "pLineInfo"))
        return AZURN_RES_SQL_FETCH;
    for (uint32_t i = 0; i < count; ++i) {
        const AZURN_DB_VALUE &r = results[i];
        // Columns count from 0 and are named by each entry, so results may be listed in another
        // order than the query's.
        const int column = static_cast<int>(r.column);
        switch (r.type) {
        case AZURN_DB_TYPE_DOUBLE:
            *static_cast<double *>(r.value.address) = sqlite3_column_double(stmt, column);
            break;
        case AZURN_DB_TYPE_INT32:
            *static_cast<int32_t *>(r.value.address) = sqlite3_column_int(stmt, column);
            break;
        case AZURN_DB_TYPE_INT64:
            *static_cast<int64_t *>(r.value.address) = sqlite3_column_int64(stmt, column);
            break;
        case AZURN_DB_TYPE_TEXT:
            *static_cast<char **>(r.value.address) = copy_text(stmt, column);
            break;
        case AZURN_DB_TYPE_NULL:
            OZL_LOG(BT_DB, SUP_LOG_ERR, "ERR : %s", Azurn_ResultToString(AZURN_RES_INVALID_PARAMS));
            // Only the entries before this one have been written: a failure at entry 2 frees the
            // texts of entries 0 and 1 and leaves later pointers untouched.
            free_texts(i, results);
            return AZURN_RES_SQL_FETCH;
        default:
            AZURN_CHECK(false, "FALSE");
            break;
        }
    }
    return AZURN_RES_OK;
}

uint32_t run(sqlite3_stmt *stmt, uint32_t argCount, const AZURN_DB_VALUE *args,
             uint32_t resultCount, const AZURN_DB_VALUE *results)
{
    if (const uint32_t bound = Azurn_DB_BindArgs(stmt, argCount, args); bound != AZURN_RES_OK)
        return bound;
    const int step = sqlite3_step(stmt);
    // Without results the statement must finish in its single step; one that yields a row is
    // reported as an error.
    if (results == nullptr)
        return step == SQLITE_DONE ? AZURN_RES_OK : AZURN_RES_SQL_STATEMENT;
    // Finishing at once means no row matched. Further rows after the first are not read.
    if (step == SQLITE_DONE)
        return AZURN_RES_NOT_FOUND;
    if (step != SQLITE_ROW)
        return AZURN_RES_SQL_STATEMENT;
    return Azurn_DB_FetchResults(stmt, resultCount, results);
}

} // namespace

extern "C" {

uint32_t Azurn_DB_ExecuteWithResults(sqlite3 *db, const char *sql, uint32_t argCount,
                                     const AZURN_DB_VALUE *args, uint32_t resultCount,
                                     const AZURN_DB_VALUE *results)
{
    if (!AZURN_CHECK(db != nullptr, "bdd"))
        return AZURN_RES_INVALID_PARAMS;
    // A null array is accepted only with a count of 0.
    if ((args == nullptr && argCount != 0) || (results == nullptr && resultCount != 0))
        return AZURN_RES_INVALID_PARAMS;
    sqlite3_plock(db);
    sqlite3_stmt *stmt = nullptr;
    uint32_t result = AZURN_RES_SQL_PREPARE;
    // The -1 reads the text up to its terminator, and only its first statement is compiled. If
    // preparing fails, the code set above stands.
    if (sqlite3_prepare(db, sql, -1, &stmt, nullptr) == SQLITE_OK)
        result = run(stmt, argCount, args, resultCount, resultCount != 0 ? results : nullptr);
    // Reached on every path after the lock; after a failed prepare the pointer is null, which
    // SQLite accepts as a no-op.
    sqlite3_finalize(stmt);
    // A row that was not found is logged here too. The error code and message belong to the
    // connection, so they are read before the unlock lets another thread's statement replace them.
    if (result != AZURN_RES_OK) {
        OZL_LOG(BT_DB, SUP_LOG_ERR, "ERR : %s", Azurn_ResultToString(result));
        OZL_LOG(BT_DB, SUP_LOG_ERR, "SQL : %d - %s", sqlite3_errcode(db), sqlite3_errmsg(db));
    }
    sqlite3_punlock(db);
    return result;
}

uint32_t Azurn_DB_Execute(sqlite3 *db, const char *sql, uint32_t argCount,
                          const AZURN_DB_VALUE *args)
{
    return Azurn_DB_ExecuteWithResults(db, sql, argCount, args, 0, nullptr);
}

} // extern "C"
