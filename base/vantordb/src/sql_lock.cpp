#include "vantordb/sql_lock.h"

#include <pthread.h>

namespace
{

/* A connection opened without the library's own mutexes has none to lend: those share this
 * one, still recursive. */
pthread_mutex_t shared_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

} // namespace

extern "C" {

int sqlite3_plock(sqlite3 *db)
{
    if (db == nullptr)
        return -1;
    if (sqlite3_mutex *m = sqlite3_db_mutex(db); m != nullptr)
        sqlite3_mutex_enter(m);
    else
        pthread_mutex_lock(&shared_lock);
    return 0;
}

int sqlite3_punlock(sqlite3 *db)
{
    if (db == nullptr)
        return -1;
    if (sqlite3_mutex *m = sqlite3_db_mutex(db); m != nullptr)
        sqlite3_mutex_leave(m);
    else
        pthread_mutex_unlock(&shared_lock);
    return 0;
}

} // extern "C"
