/*
 * Tests that prints reach the hook formatted and return its result, and that the mutex is not
 * recursive.
 */
#include "qxsal/qxsal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

int last_level = -1;
std::string last_text;

int record(int level, const char *, const char *format, va_list args)
{
    char text[128];
    vsnprintf(text, sizeof text, format, args);
    last_level = level;
    last_text = text;
    // Differs from the 0 returned without a hook, so the test can tell the two apart.
    return -1;
}

TEST(QxsalPrint, EveryPrintReachesTheHook)
{
    EXPECT_EQ(QXSAL_Print(2, "tag", "dropped %d", 1), 0);
    QXSAL_Print_SetCallback(record);
    EXPECT_EQ(QXSAL_Print(4, "tag", "value %d", 7), -1);
    EXPECT_EQ(last_level, 4);
    EXPECT_EQ(last_text, "value 7");
    QXSAL_Print_SetCallback(nullptr);
}

TEST(QxsalMutex, IsAPlainMutex)
{
    QXSAL_Mutex_t mutex;
    ASSERT_EQ(QXSAL_Mutex_Init(&mutex), 0);
    EXPECT_EQ(QXSAL_Mutex_Lock(&mutex), 0);
    // The owning thread itself tries again: a recursive mutex would return 0 here.
    EXPECT_EQ(pthread_mutex_trylock(&mutex), EBUSY);
    EXPECT_EQ(QXSAL_Mutex_Unlock(&mutex), 0);
    EXPECT_EQ(QXSAL_Mutex_Destroy(&mutex), 0);
}

} // namespace
