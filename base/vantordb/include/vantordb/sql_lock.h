/* The per-connection lock of the SQL database: held across one whole statement (prepare,
 * bind, step, fetch, finalise) so that no other thread's statement or error text slips in. */
#pragma once

#include <sqlite3.h>

extern "C" {
/* Takes the connection's recursive mutex; 0, or -1 for a null connection. */
int sqlite3_plock(sqlite3 *db);
/* Releases it once; 0, or -1 for a null connection. */
int sqlite3_punlock(sqlite3 *db);
}
