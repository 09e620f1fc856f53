/*
 * Prints through the QXSAL callback at each level and checks which qlog records and MAIN log lines
 * come out.
 */
#include "startup.h"

#include <gtest/gtest.h>

#include "platform_threads.h"
#include "qlog/qlog.h"
#include "qxsal/qxsal.h"

namespace
{

TEST(QxPrint, LevelsMapToLogPrioritiesAndAnUnknownLevelOnlyLogsOneLine)
{
    testing_drivers::start_platform_threads();
    testing_drivers::clear_log();
    qlog_record_clear();
    QXSAL_Print_SetCallback(STARTUP_QX_Print);
    const int priorities[] = {2, 3, 4, 5, 7, 7};
    // Each print adds one record to the cleared list, so the level doubles as the record's index.
    // Levels 4 and 5 share priority 7.
    for (int level = 0; level <= 5; level++) {
        SCOPED_TRACE(level);
        EXPECT_EQ(QXSAL_Print(level, "sdk", "value %d", level), -1);
        qlog_record record{};
        ASSERT_EQ(qlog_record_get(static_cast<size_t>(level), &record), 0);
        EXPECT_EQ(record.priority, priorities[level]);
        EXPECT_STREQ(record.tag, "QXlibs");
        EXPECT_EQ(std::string(record.text), "value " + std::to_string(level));
    }
    qlog_record_clear();
    EXPECT_EQ(QXSAL_Print(6, "sdk", "hidden"), -1);
    EXPECT_EQ(qlog_record_count(), 0u);
    // The whole MAIN log is compared, so levels 0 to 5 must have added no line to it.
    EXPECT_EQ(testing_drivers::logged("MAIN"),
              std::vector<std::string>{"QXlibs Print with unknown level !"});
    QXSAL_Print_SetCallback(nullptr);
}

} // namespace
