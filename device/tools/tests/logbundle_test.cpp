/*
 * Runs the log packer as a separate process on a temporary debug directory and checks which boot
 * directories and archives are left. Names have the form of a boot number, an underscore and a
 * second number, and the persist.bootcount property says which boot is the current one. The tests
 * cover packing the directories of earlier boots, thinning out old archives, and refusing bad
 * arguments.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board_tree.h"
#include "emulator.h"
#include "kutils/sys_prop.h"

// Handed to posix_spawn, so the packer sees the variables set in the test process.
extern char **environ;

namespace
{

class Logbundle : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
        tree_.mkdir("/dbg/debug/archives");
        tree_.mkdir("/dbg/debug/current");
    }
    // Runs the packer with args; its exit status, its standard error in err_.
    int run(std::vector<std::string> args)
    {
        const std::string err_path = tree_.path("/tmp/stderr");
        // Opening the error file can create the file but not its directory, so this has to come
        // before the spawn.
        tree_.mkdir("/tmp");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file is emptied each time, so err_ holds the messages of the latest run alone.
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char *> argv{const_cast<char *>(LOGBUNDLE_PATH)};
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        // An ASSERT would not compile here, since it returns without a value and this function
        // returns an int.
        EXPECT_EQ(posix_spawn(&pid, LOGBUNDLE_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(pid, &status, 0);
        err_ = tree_.read("/tmp/stderr");
        // A packer killed by a signal gives -1, which no exit status can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string debug_dir() const { return tree_.path("/dbg/debug") + "/"; }
    void archive(const std::string &name) const { tree_.write("/dbg/debug/archives/" + name, "x"); }
    bool has_archive(const std::string &name) const
    {
        return tree_.exists("/dbg/debug/archives/" + name);
    }
    static bool have_tools()
    {
        // The test itself needs both programs to list the archive. The shell's status is 0 when
        // both are found.
        return system("command -v lzop >/dev/null && command -v tar >/dev/null") == 0;
    }

    testing_board::BoardTree tree_;
    std::string err_;
};

TEST_F(Logbundle, ArchivesFormerBootsAndReadsBack)
{
    if (!have_tools())
        GTEST_SKIP() << "needs tar and lzop on the host";
    sys_prop_set("persist.bootcount", "10");
    tree_.write("/dbg/debug/10_1/logs/boot.log", "log");
    // The part after the underscore is not a number, so this directory must be left alone. The
    // current directory stays as well.
    tree_.write("/dbg/debug/7_x/keep", "k");
    tree_.write("/dbg/debug/current/logs/now.log", "n");
    ASSERT_EQ(run({debug_dir()}), 0);
    EXPECT_FALSE(tree_.exists("/dbg/debug/10_1"));
    EXPECT_TRUE(tree_.exists("/dbg/debug/7_x/keep"));
    EXPECT_TRUE(tree_.exists("/dbg/debug/current/logs/now.log"));
    const std::string listing_cmd =
        "lzop -dc '" + tree_.path("/dbg/debug/archives/10_1.tar.lzo") + "' | tar -t";
    FILE *listing = popen(listing_cmd.c_str(), "r");
    ASSERT_NE(listing, nullptr);
    std::string names;
    char line[256];
    // A name longer than the buffer arrives in pieces, and appending them joins it again.
    while (fgets(line, sizeof line, listing) != nullptr)
        names += line;
    // The status is that of tar, the last command of the pipe.
    EXPECT_EQ(pclose(listing), 0);
    EXPECT_NE(names.find("./logs/boot.log"), std::string::npos) << names;
}

TEST_F(Logbundle, HistoryKeepsTheLastBoots)
{
    sys_prop_set("persist.bootcount", "10");
    for (const char *name : {"1_1.tar.lzo", "7_2.tar.lzo", "8_1.tar.lzo", "9_3.tar.lzo",
                             "10_1.tar.lzo", "11_1.tar.lzo", "notes.txt"})
        archive(name);
    ASSERT_EQ(run({debug_dir()}), 0);
    // With boot 10 and no -h, boots 8 to 10 are kept. Boot 7 is too old, and 11 lies above the
    // current count. The text file does not have the form of an archive name and is not touched.
    for (const char *kept : {"8_1.tar.lzo", "9_3.tar.lzo", "10_1.tar.lzo", "notes.txt"})
        EXPECT_TRUE(has_archive(kept)) << kept;
    for (const char *gone : {"1_1.tar.lzo", "7_2.tar.lzo", "11_1.tar.lzo"})
        EXPECT_FALSE(has_archive(gone)) << gone;
}

TEST_F(Logbundle, HistoryZeroRemovesOnlyBootsAboveTheCurrent)
{
    sys_prop_set("persist.bootcount", "10");
    for (const char *name : {"1_1.tar.lzo", "10_1.tar.lzo", "12_1.tar.lzo"})
        archive(name);
    // A history of 0 switches off the lower limit, not the upper one: boot 1 stays however old it
    // is, while 12 still goes because it is above 10.
    ASSERT_EQ(run({"-h", "0", debug_dir()}), 0);
    EXPECT_TRUE(has_archive("1_1.tar.lzo"));
    EXPECT_TRUE(has_archive("10_1.tar.lzo"));
    EXPECT_FALSE(has_archive("12_1.tar.lzo"));
}

TEST_F(Logbundle, WithoutABootCountNothingIsRemoved)
{
    archive("1_1.tar.lzo");
    // No boot count was set in this test, so there is nothing to compare the archive's number
    // with, and it must survive.
    ASSERT_EQ(run({debug_dir()}), 0);
    EXPECT_TRUE(has_archive("1_1.tar.lzo"));
}

TEST_F(Logbundle, BadArgumentsPrintTheUsage)
{
    // In order: no directory, an unknown option, a negative history, and one argument too many.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-x", "dir"}, {"-h", "-1", "dir"}, {"a", "b"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args.size());
        EXPECT_EQ(run(args), 1);
        EXPECT_NE(err_.find("Usage: logbundle [-h HISTORY_SIZE] debug_dir\n"), std::string::npos)
            << err_;
    }
    // The form of the command is right here but the directory does not exist, and that gives
    // status 1 as well.
    EXPECT_EQ(run({tree_.path("/missing") + "/"}), 1);
}

} // namespace
