/*
 * Checks the path building, folder, copy and rename functions of BLM_FMGT, and then the MIME
 * lookups. The Fmgt cases work in a BoardTree laid over the platform's own tree, with kRoot
 * created before the case starts. CrossRename leaves that tree aside and uses real paths in
 * /dev/shm and the current directory, so that a rename has to cross file systems. Many cases
 * compare the log as well as the return value, which is why the fixtures clear the log first.
 */
#include "azurn_fs.h"
#include "blm_fmgt.h"
#include "blm_mime.h"
#include "board_tree.h"
#include "ozl/ozl_board.h"
#include "stack_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

constexpr const char *kRoot = "/data/azurnroot";

class Fmgt : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::log_clear();
        // FoldersOfSlashesOnlyAreRefused relies on this folder: it checks at its end that the root
        // still exists.
        tree_.mkdir(kRoot);
    }
    bool logged(const std::string &text) { return azurn_testing::logged("BT_FMGT", text); }
    // The platform installs its own tree when it starts: ours goes over it.
    bool started_ = (azurn_testing::log_clear(), true);
    testing_board::BoardTree tree_;
};

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string fmgt_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened also gives an empty string, so callers that care whether the
    // file exists ask access() separately.
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Fmgt, AppendPathKeepsOneSlashAndRefusesWhatDoesNotFit)
{
    struct Case {
        const char *destination;
        const char *piece;
        // The capacity includes the terminator: "/abc/def" has 8 characters and fits in 9, while
        // "/abc/defg" has 9, would need 10 and is refused.
        uint32_t size;
        const char *expected; // null: refused, destination unchanged
    } cases[] = {
        {"/a/", "//b", 16, "/a/b"},    {"/a", "b", 16, "/a/b"},        {"/a", "/b", 16, "/a/b"},
        {"", "b", 16, "/b"},           {"/abc", "def", 9, "/abc/def"}, {"/abc", "defg", 9, nullptr},
        {"/abc/", "defg", 9, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.destination) + " + " + c.piece);
        azurn_testing::log_clear();
        // Longer than every size in the table, so the limit under test comes from c.size and not
        // from the array.
        char buffer[32];
        strcpy(buffer, c.destination);
        char *result = BLM_FMGT_AppendPath(buffer, c.piece, c.size);
        if (c.expected != nullptr) {
            EXPECT_EQ(result, buffer);
            EXPECT_STREQ(buffer, c.expected);
        } else {
            EXPECT_EQ(result, nullptr);
            // An implementation that added the slash before checking the length would leave
            // "/abc/" here instead of "/abc".
            EXPECT_STREQ(buffer, c.destination);
            EXPECT_TRUE(logged("Error during path appending: destination buffer too small."));
        }
    }
    char buffer[8] = "";
    EXPECT_EQ(BLM_FMGT_AppendPath(nullptr, "a", 8), nullptr);
    EXPECT_EQ(BLM_FMGT_AppendPath(buffer, nullptr, 8), nullptr);
    EXPECT_EQ(BLM_FMGT_AppendPath(buffer, "a", 0), nullptr);
}

TEST_F(Fmgt, PathBuildersPlaceEverythingUnderTheRoot)
{
    char out[AZURN_MAX_PATH_SIZE];
    EXPECT_STREQ(BLM_FMGT_makeAzurnPath(out, sizeof out, 0, "%d", 3), "/data/azurnroot/3");
    EXPECT_STREQ(BLM_FMGT_makeModulePath(out, sizeof out, 15, "%s", ""), "/data/azurnroot/");
    // The number before the format has a range that differs between the two builders: 3 is refused
    // here and 17 in the next call, while the module builder accepted 15 above.
    EXPECT_EQ(BLM_FMGT_makeAzurnPath(out, sizeof out, 3, "x"), nullptr);
    EXPECT_EQ(BLM_FMGT_makeModulePath(out, sizeof out, 17, "x"), nullptr);
    // "/data/azurnroot/" is 16 characters: a path of outLength - 1 counts as truncated.
    EXPECT_EQ(BLM_FMGT_makeModulePath(out, 20, 0, "abc"), nullptr);
    // One character less than the refused path: 16 + 2 = 18 is below outLength - 1 = 19, so this
    // one is returned.
    EXPECT_STREQ(BLM_FMGT_makeModulePath(out, 20, 0, "ab"), "/data/azurnroot/ab");
    EXPECT_STREQ(BLM_FMGT_getModulePath(0, "x.cfg", out, sizeof out), "/data/azurnroot/x.cfg");
    EXPECT_STREQ(BLM_FMGT_GetHcidumpFile(), "/data/azurnroot/hcidump.log");
    EXPECT_STREQ(BLM_FMGT_GetUpdateLocation(), "/data/azurnroot/update");
    EXPECT_STREQ(BLM_FMGT_GetCoverArtLocation(), "/data/azurnroot/SYNC_COVERART_TMP");
    EXPECT_STREQ(BLM_FMGT_GetTmpImgLocation(), "/data/azurnroot/");
    EXPECT_STREQ(BLM_FMGT_GetDefaultVcardLocation(), "/data/azurnroot/");
    // The root is fixed in this configuration: the call changes nothing and leaves a log line
    // naming both paths.
    BLM_FMGT_SetAzurnRootFS("/elsewhere");
    EXPECT_STREQ(BLM_FMGT_GetAzurnRootFS(), kRoot);
    EXPECT_TRUE(logged("BLM_FMGT_SetAzurnRootFS: try to set static azurnroot (/data/azurnroot) "
                       "to /elsewhere"));
    // The joined path is allocated on the heap and belongs to the caller, who frees it. As in
    // AppendPath, the two slashes at the joint become one.
    char *joined = BLM_FMGT_ConcatPath_malloc("/a/", "/b");
    EXPECT_STREQ(joined, "/a/b");
    free(joined);
    EXPECT_STREQ(BLM_FMGT_Debug_GetModuleName(12), "BLM_FMGT_MODULE_AVRCP");
    EXPECT_STREQ(BLM_FMGT_Debug_GetModuleName(14), "UNKNOWN");
}

TEST_F(Fmgt, FoldersOfSlashesOnlyAreRefused)
{
    // A witness at the top of the tree: a delete of "/" that went ahead would take this file
    // along.
    tree_.write("/keep", "x");
    for (const char *path : {"", "/", "//"}) {
        SCOPED_TRACE(std::string("'") + path + "'");
        azurn_testing::log_clear();
        EXPECT_EQ(BLM_FMGT_CreateFolder(path), -1);
        EXPECT_EQ(BLM_FMGT_DeleteFolder(path), -1);
        EXPECT_TRUE(logged(std::string("CreateFolder: TRYING TO CREATE '") + path +
                           "', OPERATION ABORTED"));
        EXPECT_TRUE(logged(std::string("DeleteFolder: TRYING TO DELETE '") + path +
                           "', OPERATION ABORTED"));
    }
    EXPECT_TRUE(tree_.exists("/keep"));
    EXPECT_TRUE(tree_.exists(kRoot));
}

TEST_F(Fmgt, UserFoldersAreCreatedAndRemoved)
{
    // The argument is a count and not the highest user number: 2 creates folders 0 and 1.
    EXPECT_EQ(BLM_FMGT_CreateUsersFolders(2), 1);
    EXPECT_EQ(BLM_FMGT_FolderExist("/data/azurnroot/0"), 1);
    EXPECT_EQ(BLM_FMGT_FolderExist("/data/azurnroot/1"), 1);
    EXPECT_EQ(BLM_FMGT_FolderExist("/data/azurnroot/2"), 0);
    // With a file inside, a plain rmdir would fail, so the delete has to remove the content as
    // well.
    tree_.write("/data/azurnroot/1/f", "x");
    BLM_FMGT_DeleteUserFolders(1);
    EXPECT_EQ(BLM_FMGT_FolderExist("/data/azurnroot/1"), 0);
    // Folder 0 exists since CreateUsersFolders. The call reports 1 for it both now and after a
    // file has been put inside.
    EXPECT_EQ(BLM_FMGT_CreateEmptyFolderIfNotExists("/data/azurnroot/0"), 1);
    tree_.write("/data/azurnroot/0/f", "x");
    EXPECT_EQ(BLM_FMGT_CreateEmptyFolderIfNotExists("/data/azurnroot/0"), 1);
    EXPECT_EQ(BLM_FMGT_FolderEmpty("/data/azurnroot/0"), 1);
    // Folder 1 is already gone at this point; its absence must not keep folder 0 from being
    // removed.
    BLM_FMGT_DeleteUsersFolders(2);
    EXPECT_EQ(BLM_FMGT_FolderExist("/data/azurnroot/0"), 0);
}

TEST_F(Fmgt, RenameReplacesAnExistingDestination)
{
    tree_.write("/data/azurnroot/a", "new");
    tree_.write("/data/azurnroot/b", "old");
    EXPECT_EQ(BLM_FMGT_RenameFile("/data/azurnroot/a", "/data/azurnroot/b"), 0);
    EXPECT_EQ(tree_.read("/data/azurnroot/b"), "new");
    EXPECT_FALSE(tree_.exists("/data/azurnroot/a"));
}

TEST_F(Fmgt, RenameOfAMissingSourceFails)
{
    // Failure is -1 here, and the check on /data/b shows that no empty destination is left behind.
    EXPECT_EQ(BLM_FMGT_RenameFile("/data/azurnroot/none", "/data/b"), -1);
    EXPECT_TRUE(logged("Rename: No file of that name (/data/azurnroot/none)"));
    EXPECT_FALSE(tree_.exists("/data/b"));
}

TEST_F(Fmgt, CopyLeavesNoTemporaryFileWhenTheFinalRenameFails)
{
    tree_.write("/data/azurnroot/src", "data");
    // A file cannot be renamed over a directory, and a directory with an entry in it cannot be
    // removed, so both the last step of the copy and its fallback fail.
    tree_.write("/data/azurnroot/dst/inside",
                "x"); // a folder that can be neither replaced nor removed
    // CopyFile reports failure as 0 and success as 1, the reverse of RenameFile, where 0 is
    // success.
    EXPECT_EQ(BLM_FMGT_CopyFile("/data/azurnroot/src", "/data/azurnroot/dst"), 0);
    EXPECT_FALSE(tree_.exists("/data/azurnroot/dst.tmp"));
    EXPECT_TRUE(logged("CopyFile: Final rename Failed and deleting dst failed."));
    tree_.write("/data/azurnroot/empty", "");
    EXPECT_EQ(BLM_FMGT_CopyFile("/data/azurnroot/empty", "/data/azurnroot/copy"), 1);
    EXPECT_EQ(tree_.read("/data/azurnroot/copy"), "");
}

// Rename between a RAM file system and the build tree, with no board root.
class CrossRename : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::log_clear();
        // Has to be read before the next line replaces the root; TearDown puts this value back.
        root_before_ = ozl_board_root();
        ozl_board_set_root("");
        if (access("/dev/shm", W_OK) != 0)
            GTEST_SKIP() << "no writable /dev/shm";
        // The process number keeps test processes that run at the same time from using each
        // other's files.
        source_ = "/dev/shm/azurn-rename-" + std::to_string(getpid());
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // rename() cannot move a file between file systems, which is what sends RenameFile to its
        // copy path. The case therefore needs a current directory that is not on the file system
        // of /dev/shm.
        destination_ = std::string(cwd) + "/azurn-rename-" + std::to_string(getpid());
    }
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp. The names are still empty then and unlink just
        // fails, but the root has already been changed and must be restored.
        unlink(source_.c_str());
        unlink(destination_.c_str());
        // The board the other cases start the platform on (its thread settings) stays theirs.
        ozl_board_set_root(root_before_.c_str());
        // The file size limit and its signal are the process's: the next case writes freely.
        if (limited_) {
            // The limit goes first: with the signal restored before it, a write in between could
            // still hit the limit and end the process.
            setrlimit(RLIMIT_FSIZE, &limit_before_);
            signal(SIGXFSZ, size_signal_before_);
        }
    }
    // Files this process writes stop at the given size.
    void limit_file_size(rlim_t size)
    {
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit_before_), 0);
        // SIGXFSZ ends the process by default. Once it is ignored, a write past the limit fails
        // with an error that the copy can see.
        size_signal_before_ = signal(SIGXFSZ, SIG_IGN);
        // Set before setrlimit is tried, so that TearDown restores the signal even if the
        // assertion below fails.
        limited_ = true;
        // The soft limit only: a hard limit lowered could not be raised again.
        const rlimit limit{size, limit_before_.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    std::string root_before_;
    std::string source_;
    std::string destination_;
    bool limited_ = false;
    rlimit limit_before_{};
    sighandler_t size_signal_before_ = SIG_DFL;
};

TEST_F(CrossRename, GoesThroughTheCopyAndRemovesTheSource)
{
    write_file(source_, std::string(1000, 'x'));
    EXPECT_EQ(BLM_FMGT_RenameFile(source_.c_str(), destination_.c_str()), 0);
    EXPECT_EQ(fmgt_read_file(destination_), std::string(1000, 'x'));
    EXPECT_NE(access(source_.c_str(), F_OK), 0);
    // The log line proves the path taken: a direct rename would pass the checks above too.
    EXPECT_TRUE(azurn_testing::logged("BT_FMGT", "Rename: Using Copy Successful (" + source_ +
                                                     " > " + destination_ + ")"));
}

TEST_F(CrossRename, ACopyWhoseWritesFailKeepsTheSource)
{
    const std::string content(20000, 'y');
    write_file(source_, content);
    // Must come after the source is written, since the limit of 4096 would cut its 20000 bytes
    // short as well.
    limit_file_size(4096);
    // A failed ASSERT inside the helper returns from the helper alone, so the case has to stop
    // itself here.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(BLM_FMGT_RenameFile(source_.c_str(), destination_.c_str()), -1);
    EXPECT_EQ(fmgt_read_file(source_), content);
    // Neither the temporary file nor a cut destination may remain, because the source is still the
    // valid copy.
    EXPECT_NE(access((destination_ + ".tmp").c_str(), F_OK), 0);
    EXPECT_NE(access(destination_.c_str(), F_OK), 0);
}

TEST(Mime, LookupsTakeTheFirstMatchingRow)
{
    // The text after the last dot decides, in either case: "a.b.zip" is a zip and "photo.JPG" a
    // jpeg. A name with no dot, with nothing after it or with an unlisted extension gets
    // application/octet-stream.
    struct Case {
        const char *name;
        const char *type;
    } cases[] = {
        {"photo.JPG", "image/jpeg"},
        {"a.xml", "application/smil"},
        {"song.mp3", "audio/mpeg"},
        {".hidden", "application/octet-stream"},
        {"name.", "application/octet-stream"},
        {"ab", "application/octet-stream"},
        {"x.unknown", "application/octet-stream"},
        {"a.b.zip", "application/zip"},
        {"card.vcf", "text/vcard"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(BLM_MT_FindMimeTypeStr_Ext(c.name), c.type);
    }
    // Type names are compared without regard to case, and a text type that has no row still gets a
    // value, 5, on the next line.
    EXPECT_EQ(BLM_MT_FindMimeTypeEnum("TEXT/HTML"), 33u);
    EXPECT_EQ(BLM_MT_FindMimeTypeEnum("text/unknown"), 5u);
    // 46 is the value held by the closing row, whose type is null, as the end of this case shows;
    // 47 lies beyond it.
    EXPECT_EQ(BLM_MT_FindMimeTypeStr_Enum(46), nullptr);
    EXPECT_EQ(BLM_MT_FindMimeTypeStr_Enum(47), nullptr);
    EXPECT_STREQ(BLM_MT_FindMimeTypeStr_Enum(39), "text/vcard");
    size_t rows = 0;
    // The row with a null type ends the table. The loop stops on it, so rows is 70 and index 70
    // may still be read below.
    while (cBLMMIMEtypesTable[rows].type != nullptr)
        ++rows;
    EXPECT_EQ(rows, 70u);
    EXPECT_EQ(cBLMMIMEtypesTable[rows].mime, 46u);
}

} // namespace
