/*
 * Checks the conversion of one fixed instant under changing zones: the text and its length, the
 * broken-down time, a buffer that is too small, and zone changes racing with conversions. The zone
 * set by one call governs later conversions, also those on another thread.
 */
#include "local_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace
{

// 2017-03-22 20:53:56 UTC.
constexpr time_t kWhen = 1490216036;

struct ZoneCase {
    const char *zone;
    const char *expected;
};

TEST(LocalTime, FormatsInTheZoneLastSet)
{
    // The sign follows POSIX: UTC-01:00 lies east of Greenwich, so 20:53 becomes 21:53 and %z
    // prints +0100. UTC+03:30 gives 17:23 and -0330.
    const ZoneCase cases[] = {
        {"UTC-01:00", "2017-03-22T215356+0100"},
        {"UTC+03:30", "2017-03-22T172356-0330"},
        {"UTC", "2017-03-22T205356+0000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        APP_LocalTime_SetZone(c.zone);
        char text[32];
        ASSERT_EQ(APP_LocalTime_Format(text, sizeof text, "%Y-%m-%dT%H%M%S%z", kWhen),
                  std::strlen(c.expected));
        EXPECT_STREQ(text, c.expected);
        struct tm local;
        ASSERT_NE(APP_LocalTime_Get(kWhen, &local), nullptr);
        EXPECT_EQ(local.tm_mday, 22);
    }
    APP_LocalTime_SetZone(nullptr);
}

TEST(LocalTime, ATextThatDoesNotFitGivesAnEmptyResult)
{
    APP_LocalTime_SetZone("UTC");
    // The text needs 17 characters and a terminator. The old content shows that the failing call
    // itself empties the buffer.
    char text[8] = "stale";
    EXPECT_EQ(APP_LocalTime_Format(text, sizeof text, "%Y-%m-%dT%H%M%S", kWhen), 0u);
    EXPECT_STREQ(text, "");
    APP_LocalTime_SetZone(nullptr);
}

// Zone changes on one thread beside conversions on another: every text is one of the two
// zones' answers, never a mix or a crash.
TEST(LocalTime, ZoneChangesBesideConversionsGiveWholeAnswers)
{
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; i < 2000; ++i)
            APP_LocalTime_SetZone(i % 2 ? "UTC-01:00" : "UTC+03:30");
        done = true;
    });
    int bad = 0;
    while (!done) {
        char text[32];
        APP_LocalTime_Format(text, sizeof text, "%H%M%z", kWhen);
        std::string s(text);
        // The +0000 form is allowed as well, since this loop can convert before the changer has
        // set its first zone.
        if (s != "2153+0100" && s != "1723-0330" && s != "2053+0000")
            ++bad;
    }
    changer.join();
    EXPECT_EQ(bad, 0);
    APP_LocalTime_SetZone(nullptr);
}

} // namespace
