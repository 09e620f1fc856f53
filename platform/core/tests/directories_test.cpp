/*
 * Covers the table of default folders, removal of files and trees, the registry of library
 * versions, and start-up. The folder cases run in a BoardTree: paths are given as the board sees
 * them, while TMPDIR receives the real path below the tree's root. The default folders, TMPDIR and
 * the registry belong to the process, so cases restore what they change or count from what they
 * find.
 */
#include "board_tree.h"
#include "log_capture.h"
#include "ozl/ozl_lib_desc.h"
#include "ozl/sup_dirs.h"
#include "ozl/sup_system.h"
#include "ozl/sup_thread_wtd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace
{

// The temporary folder's variable as the case found it: the cases export one inside their
// board tree, which goes with the case.
class KeptTmpdir
{
  public:
    // The value is copied, because the pointer from getenv may no longer be valid once the
    // variable is changed.
    KeptTmpdir()
    {
        if (const char *value = getenv("TMPDIR"))
            value_ = value;
    }
    ~KeptTmpdir()
    {
        // An empty value stands for a variable that was not set, so the variable is removed and
        // not set to an empty string.
        if (value_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", value_.c_str(), 1);
    }

  private:
    std::string value_;
};

TEST(DefaultDirs, AppendGetAndSet)
{
    // Declared before the tree, so it is destroyed after it and TMPDIR is put back last.
    const KeptTmpdir kept;
    testing_board::BoardTree board;
    // The result is a new string that the caller frees. It carries the board's path without the
    // tree's root.
    char *path = sup_append_default_dir(SUP_DIR_ETC, "/OZL/priority.map");
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/etc/OZL/priority.map");
    std::free(path);
    // 4 names no folder: the lookups answer it with null, and the setter below with 1.
    EXPECT_EQ(sup_append_default_dir(4, "/x"), nullptr);
    EXPECT_EQ(sup_append_default_dir(SUP_DIR_ETC, nullptr), nullptr);
    EXPECT_STREQ(sup_get_default_dir(SUP_DIR_DATA), "/data");
    EXPECT_EQ(sup_get_default_dir(4), nullptr);

    // A folder that does not exist is refused and the earlier entry stays in force.
    EXPECT_EQ(sup_set_default_dir("/missing", SUP_DIR_DATA), 1);
    EXPECT_STREQ(sup_get_default_dir(SUP_DIR_DATA), "/data");
    EXPECT_EQ(sup_set_default_dir("/data", 4), 1);
    EXPECT_EQ(sup_set_default_dir(std::string(255, 'a').c_str(), SUP_DIR_DATA), 1);
    // The folder must exist before it can become a default.
    board.mkdir("/var/tmp");
    EXPECT_EQ(sup_set_default_dir("/var/tmp", SUP_DIR_TMP), 0);
    EXPECT_STREQ(sup_get_default_dir(SUP_DIR_TMP), "/var/tmp");
    EXPECT_EQ(std::string(getenv("TMPDIR")), board.path("/var/tmp"));
    // The slot outlives the case: back to the board's own folder for the cases after it.
    EXPECT_EQ(sup_set_default_dir("/tmp", SUP_DIR_TMP), 0);
    EXPECT_EQ(sup_check_dir(nullptr, 0), -1);
    EXPECT_EQ(sup_check_dir("/etc", SUP_DIR_ETC), 0);
}

TEST(DefaultDirs, MissingDirectoryIsLogged)
{
    auto &dev = log_capture::global();
    testing_board::BoardTree board;
    // The capture is shared by the process. Clearing it makes the count of one record below belong
    // to this call.
    dev.clear();
    EXPECT_EQ(sup_set_default_dir("/nowhere", SUP_DIR_DATA), 1);
    auto records = dev.records();
    ASSERT_EQ(records.size(), 1u);
    // The text has 33 characters with the newline. The explicit length of 34 keeps the closing
    // zero byte, which is part of the logged record.
    EXPECT_EQ(records[0].body, std::string("directory /nowhere doesn't exist\n\0", 34));
}

TEST(Files, RemoveTreesAndSync)
{
    testing_board::BoardTree board;
    board.write("/data/top/a.txt", "a");
    board.write("/data/top/one/b.txt", "b");
    board.write("/data/top/one/two/c.txt", "c");
    board.mkdir("/data/top/one/two/empty");
    // A whole tree goes in one call, nested and empty folders included, while the parent stays.
    // The doubled slash at the front is accepted.
    EXPECT_EQ(sup_rmdir("//data/top"), 0);
    EXPECT_FALSE(board.exists("/data/top"));
    EXPECT_TRUE(board.exists("/data"));
    EXPECT_EQ(sup_rmdir("."), EINVAL);
    EXPECT_EQ(sup_rmdir(".."), EINVAL);
    EXPECT_EQ(sup_rmdir("/data/none"), ENOENT);

    board.write("/data/file", "x");
    // sup_remove takes a plain file as well as a folder with content. Like sup_rmdir, it returns
    // the errno value directly.
    EXPECT_EQ(sup_remove("/data/file"), 0);
    EXPECT_FALSE(board.exists("/data/file"));
    board.write("/data/dir/f", "x");
    EXPECT_EQ(sup_remove("/data/dir"), 0);
    EXPECT_FALSE(board.exists("/data/dir"));
    EXPECT_EQ(sup_remove("/data/dir"), ENOENT);

    EXPECT_EQ(sup_syncdir("/data"), 0);
    EXPECT_EQ(sup_syncdir("/data/none"), ENOENT);
    // The answer depends on the name: null, "." and ".." give 0, and "x" gives 1 although the case
    // creates nothing of that name.
    EXPECT_EQ(sup_is_subdirectory(nullptr), 0);
    EXPECT_EQ(sup_is_subdirectory("."), 0);
    EXPECT_EQ(sup_is_subdirectory(".."), 0);
    EXPECT_EQ(sup_is_subdirectory("x"), 1);
    EXPECT_DEATH(sup_rmdir(nullptr), "");
}

TEST(LibDesc, RegistryNewestFirst)
{
    // The descriptors are static so that they stay valid after the case, which does not take them
    // out of the registry again.
    static ozl_lib_desc a1 = {"libdemo", "1.0", nullptr};
    static ozl_lib_desc a1_again = {"libdemo", "1.0", nullptr};
    static ozl_lib_desc a2 = {"libdemo", "2.0", nullptr};
    // Libraries may have registered before the case runs, so sizes are compared with this start
    // value.
    int base = ozl_lib_desc_get_table_size();
    ozl_lib_desc_add(&a1);
    // A second descriptor with the same name and version leaves the size unchanged, although it is
    // a different object.
    ozl_lib_desc_add(&a1_again);
    EXPECT_EQ(ozl_lib_desc_get_table_size(), base + 1);
    ozl_lib_desc_add(&a2);
    EXPECT_EQ(ozl_lib_desc_get_table_size(), base + 2);
    EXPECT_STREQ(ozl_lib_desc_get("libdemo"), "2.0");
    EXPECT_EQ(ozl_lib_desc_get("libnone"), nullptr);
    const char *name = nullptr, *version = nullptr;
    EXPECT_EQ(ozl_lib_desc_get_table_entry(0, &name, &version), 0);
    EXPECT_STREQ(version, "2.0");
    EXPECT_EQ(ozl_lib_desc_get_table_entry(1, &name, &version), 0);
    EXPECT_STREQ(version, "1.0");
    EXPECT_EQ(ozl_lib_desc_get_table_entry(-1, &name, &version), -1);
    // Valid indices run from 0 to base + 1, so base + 2 is the first one past the end.
    EXPECT_EQ(ozl_lib_desc_get_table_entry(base + 2, &name, &version), -1);
    EXPECT_EQ(ozl_lib_desc_get_table_entry(0, nullptr, &version), -1);
}

TEST(StartUp, DiagnosticsAndStubs)
{
    testing::internal::CaptureStderr();
    // The return value is the number of characters written: "a 1" and the newline make 4.
    EXPECT_EQ(sup_system_diag("a %d\n", 1), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a 1\n");
    EXPECT_EQ(sup_system_diag(nullptr), EINVAL);
    EXPECT_EQ(sup_system_diag_register_cb(), -EINVAL);
    EXPECT_STREQ(sup_system_getOSname(), "Posix");
    EXPECT_EQ(sup_system_fs_init(), 0);
    EXPECT_EQ(sup_thread_wtd_get_status(), 1);
    EXPECT_EQ(sup_thread_wtd_dump_table(42), 42);
    EXPECT_EQ(sup_thread_wtd_enter(), 0);
}

TEST(StartUp, InitCommonOpensTheLogAndExportsTmpdir)
{
    const KeptTmpdir kept;
    testing_board::BoardTree board;
    log_capture::Device::at();
    // With the variable removed, the value found below must have been set by ozl_init_common.
    unsetenv("TMPDIR");
    EXPECT_EQ(ozl_init_common(), 0);
    EXPECT_EQ(sup_log_no_ready, 0);
    ASSERT_NE(getenv("TMPDIR"), nullptr);
    EXPECT_EQ(std::string(getenv("TMPDIR")), board.path("/tmp"));
}

} // namespace
