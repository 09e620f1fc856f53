/*
 * Checks that a thread can take a connection's lock twice, that another thread gets it only after
 * both releases, and that a null connection is refused.
 */
#include "vantordb/sql_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

TEST(SqlLock, RecursivePerConnectionAndRefusedWithoutOne)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_plock(db), 0);
    EXPECT_EQ(sqlite3_plock(db), 0);
    std::atomic<bool> got{false};
    std::thread other([&] {
        sqlite3_plock(db);
        got = true;
        sqlite3_punlock(db);
    });
    EXPECT_EQ(sqlite3_punlock(db), 0);
    EXPECT_FALSE(got); // still held once
    EXPECT_EQ(sqlite3_punlock(db), 0);
    // Joining before the second release would wait forever.
    other.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(sqlite3_plock(nullptr), -1);
    EXPECT_EQ(sqlite3_punlock(nullptr), -1);
    sqlite3_close(db);
}

} // namespace
