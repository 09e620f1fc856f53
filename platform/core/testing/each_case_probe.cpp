// Cases for the test of the tests' main: one of each outcome it tells apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{

int cases_run_here = 0;

TEST(Probe, Passes)
{
    EXPECT_TRUE(true);
}

// Both pass only if each starts from the program's state before any case ran.
TEST(Probe, StartsFresh)
{
    EXPECT_EQ(++cases_run_here, 1);
}

TEST(Probe, StartsFreshAgain)
{
    EXPECT_EQ(++cases_run_here, 1);
}

TEST(Probe, Skips)
{
    GTEST_SKIP() << "nothing to do here";
}

TEST(Probe, Fails)
{
    EXPECT_EQ(1, 2) << "a failed expectation";
}

TEST(Probe, Aborts)
{
    std::abort();
}

TEST(Probe, Hangs)
{
    for (;;)
        pause();
}

// Under the leak checker, the check at the program's end belongs to the case.
TEST(Probe, Leaks)
{
    volatile int *lost = new int[8];
    lost = nullptr;
    (void)lost;
}

// A death test whose child makes a temporary folder and ends without removing it.
TEST(ProbeDeath, ChildAbortsWithATemporaryFolder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::string folder = (std::filesystem::temp_directory_path() / "probe-XXXXXX").string();
            if (mkdtemp(folder.data()) != nullptr)
                std::abort();
        },
        "");
}

TEST(Probe, FilteredOut)
{
    FAIL() << "the filter leaves this case out";
}

} // namespace
