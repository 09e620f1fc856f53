/*
 * Tests the SQL helpers against an in-memory SQLite database. Arguments and results are both
 * described by AZURN_DB_VALUE records: text_arg and result build them, the call binds the
 * arguments in order and writes each result to the address its record names. The fixture opens a
 * new database with an empty table t for each test, so rows never carry over. Outcomes are checked
 * through the returned stack code, the variables behind the result records and the lines logged.
 */
#include "azurn_db.h"
#include "stack_log.h"
#include "stack_platform.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>

namespace
{

// Keeps the pointer and does not copy the text, which must outlive the value. The length is a
// field of its own, so a test can shorten it afterwards.
AZURN_DB_VALUE text_arg(const char *text)
{
    AZURN_DB_VALUE v{};
    v.type = AZURN_DB_TYPE_TEXT;
    v.value.text = text;
    v.length = static_cast<uint32_t>(strlen(text));
    return v;
}

// The address must point to a variable of the kind the type names; column counts from 0 in the
// SELECT list.
AZURN_DB_VALUE result(uint32_t type, void *address, uint32_t column)
{
    AZURN_DB_VALUE v{};
    v.type = type;
    v.value.address = address;
    v.column = column;
    return v;
}

class Database : public testing::Test
{
  protected:
    // What reaches the user manager and the module GATT is recorded before they handle it;
    // the LE host's user module is kept out.
    azurn_testing::UserManagerRecorded bpumRecorder_;
    azurn_testing::LeUserModuleKeptOut bleRecorder_;
    azurn_testing::GattModuleRecorded gattRecorder_;

  protected:
    void SetUp() override
    {
        azurn_testing::start_stack_platform();
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        ASSERT_EQ(Azurn_DB_Execute(db, "CREATE TABLE t(i INTEGER, l INTEGER, d REAL, s TEXT)", 0,
                                   nullptr),
                  0u);
        // Cleared after the table is created, so that a test sees only the lines its own
        // statements cause.
        azurn_testing::log_clear();
    }
    void TearDown() override { sqlite3_close(db); }

    int64_t rows()
    {
        // Starts at -1, a count no query can give, so a query that wrote nothing is not taken for
        // an empty table.
        int64_t count = -1;
        const AZURN_DB_VALUE r = result(AZURN_DB_TYPE_INT64, &count, 0);
        EXPECT_EQ(Azurn_DB_ExecuteWithResults(db, "SELECT COUNT(*) FROM t", 0, nullptr, 1, &r), 0u);
        return count;
    }

    sqlite3 *db = nullptr;
};

TEST_F(Database, EveryTypeGoesInAndComesBack)
{
    AZURN_DB_VALUE args[4] = {};
    args[0].type = AZURN_DB_TYPE_INT32;
    args[0].value.i32 = -7;
    args[1].type = AZURN_DB_TYPE_INT64;
    // Needs more than 32 bits, so a value cut to 32 bits on the way in or out would come back as
    // 0.
    args[1].value.i64 = 1LL << 40;
    args[2].type = AZURN_DB_TYPE_DOUBLE;
    args[2].value.i64 = 3; // the integer, as floating point
    args[3] = text_arg("alice-and-more");
    // Only 5 of the 14 characters are bound, so "alice" comes back: the length decides, not the
    // terminator.
    args[3].length = 5;
    ASSERT_EQ(Azurn_DB_Execute(db, "INSERT INTO t VALUES(?, ?, ?, ?)", 4, args), 0u);

    int32_t i = 0;
    int64_t l = 0;
    double d = 0;
    char *s = nullptr;
    // The records name columns 3, 0, 1, 2, so results must be matched by their column field and
    // not by their position in the array.
    const AZURN_DB_VALUE out[] = {
        result(AZURN_DB_TYPE_TEXT, &s, 3), result(AZURN_DB_TYPE_INT32, &i, 0),
        result(AZURN_DB_TYPE_INT64, &l, 1), result(AZURN_DB_TYPE_DOUBLE, &d, 2)};
    ASSERT_EQ(Azurn_DB_ExecuteWithResults(db, "SELECT i, l, d, s FROM t", 0, nullptr, 4, out), 0u);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(l, 1LL << 40);
    EXPECT_EQ(d, 3.0);
    // The statement is gone: the text is the caller's own copy.
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "alice");
    // The text result was allocated for the caller, who has to free it.
    free(s);
    EXPECT_TRUE(azurn_testing::log_lines("BT_DB").empty());
}

TEST_F(Database, AQueryWithoutRowGivesNotFound)
{
    int32_t i = 42;
    const AZURN_DB_VALUE out = result(AZURN_DB_TYPE_INT32, &i, 0);
    EXPECT_EQ(Azurn_DB_ExecuteWithResults(db, "SELECT i FROM t", 0, nullptr, 1, &out), 8u);
    // The variable keeps its old value when there is no row, so callers must look at the code,
    // here 8, AZURN_RES_NOT_FOUND, before using it.
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(azurn_testing::logged("BT_DB", "ERR : Not found"));
}

// An unknown type is reported by a failed check, yet the call returns 0 and the row is inserted;
// only the row count is verified, not what the column holds.
TEST_F(Database, AnUnknownArgumentTypeAssertsAndTheStatementStillRuns)
{
    AZURN_DB_VALUE arg{};
    arg.type = 7;
    EXPECT_EQ(Azurn_DB_Execute(db, "INSERT INTO t(i) VALUES(?)", 1, &arg), 0u);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_LOG", "Condition (FALSE) is FALSE"));
    EXPECT_EQ(rows(), 1);
}

TEST_F(Database, FailuresBecomeStackCodes)
{
    int32_t i = 0;
    // Any non-null value would do: it lets the check after the loop see that the failed fetch set
    // the pointer to null.
    char *s = reinterpret_cast<char *>(&i);
    // Both records read column 0. As results, the text is fetched first and the NULL type then
    // fails, so a copy already exists when the error occurs. As arguments, they are two values for
    // the single placeholder.
    const AZURN_DB_VALUE text_then_null[] = {result(AZURN_DB_TYPE_TEXT, &s, 0),
                                             result(AZURN_DB_TYPE_NULL, &i, 0)};
    const AZURN_DB_VALUE one = text_arg("x");
    struct Case {
        const char *sql;
        uint32_t args, results;
        const AZURN_DB_VALUE *arg, *res;
        uint32_t code;
        const char *error;
    };
    // Codes 21 to 24 follow a statement's stages: prepare, bind, step, fetch. "SELECT 1" fails
    // with 23 because it yields a row when no results were asked for. The last two cases give a
    // count with a null array and get 4, with no error text to look for.
    const Case cases[] = {
        {"SELEC nothing", 0, 0, nullptr, nullptr, 21, "ERR : Error during sqlite prepare"},
        {"SELECT ?", 2, 0, text_then_null, nullptr, 22, "ERR : Error during sqlite arg binding"},
        {"INSERT INTO nowhere VALUES(1)", 0, 0, nullptr, nullptr, 21,
         "ERR : Error during sqlite prepare"},
        {"SELECT 1", 0, 0, nullptr, nullptr, 23, "ERR : Error statement"},
        {"SELECT 'a'", 0, 2, nullptr, text_then_null, 24, "ERR : Error fetching SQL column"},
        {"SELECT 1", 1, 0, nullptr, nullptr, 4, nullptr},
        {"SELECT ?", 1, 1, &one, nullptr, 4, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        azurn_testing::log_clear();
        EXPECT_EQ(Azurn_DB_ExecuteWithResults(db, c.sql, c.args, c.arg, c.results, c.res), c.code);
        if (c.error != nullptr) {
            EXPECT_TRUE(azurn_testing::logged("BT_DB", c.error));
            EXPECT_TRUE(testing_drivers::logged_containing("BT_DB", "SQL : "));
        }
    }
    // A failed fetch leaves no copy behind.
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(Azurn_DB_Execute(nullptr, "SELECT 1", 0, nullptr), 4u);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_LOG", "Condition (bdd) is FALSE"));
}

} // namespace
