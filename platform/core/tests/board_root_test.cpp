/*
 * Checks how board paths resolve against a root that outlasts the call setting it: absolute paths
 * gain it as a prefix, relative ones stay unchanged. Cases that set a root by hand clear it with
 * null at their end, so that later cases do not inherit it; the others let a BoardTree supply one.
 */
#include "board_tree.h"
#include "ozl/ozl_board.h"
#include "ozl/ozl_dev.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

TEST(BoardRoot, UnsetLeavesPathsAsTheyAre)
{
    // Cleared first, so the case does not depend on what ran before it.
    ozl_board_set_root(nullptr);
    char out[64];
    ASSERT_NE(ozl_board_path("/etc/OZL/priority.map", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "/etc/OZL/priority.map");
    EXPECT_EQ(ozl::board_path("/dev/pwm"), "/dev/pwm");
}

TEST(BoardRoot, TreeResolvesAbsolutePathsOnly)
{
    testing_board::BoardTree tree;
    EXPECT_STREQ(ozl_board_root(), tree.root().c_str());
    char out[PATH_MAX];
    ASSERT_NE(ozl_board_path("/factory/serial", out, sizeof out), nullptr);
    EXPECT_EQ(std::string(out), tree.root() + "/factory/serial");
    ASSERT_NE(ozl_board_path("relative/file", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "relative/file");
    EXPECT_EQ(ozl::board_path("/data/x"), tree.root() + "/data/x");
}

TEST(BoardRoot, TrailingSlashOfTheRootIsDropped)
{
    ozl_board_set_root("/tmp/some-root//");
    EXPECT_STREQ(ozl_board_root(), "/tmp/some-root");
    ozl_board_set_root(nullptr);
}

TEST(BoardRoot, ResultThatDoesNotFitIsRefused)
{
    ozl_board_set_root("/a/long/board/root");
    char out[16];
    errno = 0;
    // The root alone has 18 characters, more than the 16 bytes of out.
    EXPECT_EQ(ozl_board_path("/etc/OZL/priority.map", out, sizeof out), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    ozl_board_set_root(nullptr);
}

TEST(BoardRoot, ResolvesInPlace)
{
    ozl_board_set_root("/r");
    char buf[32] = "/dev/i2c-1";
    // Input and output share one buffer, so the 10 characters must move behind the root before it
    // is written over them.
    ASSERT_EQ(ozl_board_path(buf, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "/r/dev/i2c-1");
    ozl_board_set_root(nullptr);
}

TEST(BoardRoot, DeviceSeamOpensRealFilesUnderTheRoot)
{
    testing_board::BoardTree tree;
    tree.write("/sys/class/board/value", "42\n");
    int fd = ozl_dev_open("/sys/class/board/value", O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    char buf[8] = {};
    // The zeroed buffer and the byte held back keep the text NUL-terminated.
    EXPECT_EQ(ozl_dev_read(fd, buf, sizeof buf - 1), 3);
    EXPECT_STREQ(buf, "42\n");
    EXPECT_EQ(ozl_dev_close(fd), 0);
}
