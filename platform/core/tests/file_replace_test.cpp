/*
 * Checks that a file's content is replaced through a temporary file: on success the parts appear
 * joined under the path, and on failure the old content stays. In both cases the temporary is
 * gone.
 */
#include "ozl/ozl_file_replace.h"

#include "board_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

TEST(FileReplace, WritesThePartsInOrderWithTheMode)
{
    testing_board::BoardTree tree;
    tree.write("/data/obj", "old content");
    const std::string path = tree.path("/data/obj"), temporary = path + ".tmp";
    // An empty part in the middle adds nothing and does not end the list.
    const ozl_file_part parts[] = {{"ab", 2}, {"", 0}, {"cde", 3}};
    ASSERT_EQ(ozl_file_replace(path.c_str(), temporary.c_str(), parts, 3, 0600), 0);
    EXPECT_EQ(tree.read("/data/obj"), "abcde");
    EXPECT_FALSE(tree.exists("/data/obj.tmp"));
    struct stat st {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileReplace, AFailedWriteLeavesTheFileAndRemovesTheTemporary)
{
    testing_board::BoardTree tree;
    tree.write("/data/obj", "old content");
    const std::string path = tree.path("/data/obj"), temporary = path + ".tmp";
    // Writes to /dev/full fail with ENOSPC, so the temporary can be opened but not filled.
    ASSERT_EQ(symlink("/dev/full", temporary.c_str()), 0);
    const ozl_file_part part = {"new", 3};
    EXPECT_EQ(ozl_file_replace(path.c_str(), temporary.c_str(), &part, 1, 0644), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(tree.read("/data/obj"), "old content");
    EXPECT_FALSE(tree.exists("/data/obj.tmp"));
}
