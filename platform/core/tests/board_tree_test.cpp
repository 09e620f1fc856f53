#include "board_tree.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{

// A case's full disk or read-only folder, mounted in its own namespace, goes with the tree.
TEST(BoardTree, GoesWithTheFoldersACaseMountedOver)
{
    std::string root;
    {
        testing_board::BoardTree tree;
        root = tree.root();
        tree.write("/update/kept.kfw", "kept");
        BOARD_READ_ONLY_OR_SKIP(tree.path("/update"));
        BOARD_SMALL_DISK_OR_SKIP(tree.path("/data"), 4096);
        tree.write("/data/file", "in the small disk");
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

} // namespace
