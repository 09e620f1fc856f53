/*
 * Tests the file helpers and the slot-based reader against real files in a temporary folder. The
 * base fixture makes the folder and offers small methods to write, read and look for files by
 * short name. A derived fixture adds a 30-byte file and resets the reader's slots, which outlive a
 * single test. Expected results cover both the return codes and what is left on disk afterwards.
 */
#include "ketl/ketl_files.h"
#include "ketl/ketl_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A fresh folder in the temporary folder (TMPDIR) for each case, removed afterwards.
class FilesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, which is why the name is held in a
        // modifiable string.
        std::string name = (std::filesystem::temp_directory_path() / "ketl-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    void write(const std::string &name, const std::string &content) const
    {
        // The temporary stream closes at the end of the statement, so the content is on file
        // before the next call looks at it.
        std::ofstream(path(name), std::ios::binary) << content;
    }
    // A missing file reads as an empty string, so tests that care about absence use exists.
    std::string read(const std::string &name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string &name) const { return access(path(name).c_str(), F_OK) == 0; }

    std::string dir_;
};

TEST_F(FilesTest, NamesWithoutSlashAreAbsolute)
{
    char out[16];
    EXPECT_EQ(KETL_FileAddSlash("tmp/x", 5, out, sizeof out), KETL_RETURN_OK);
    EXPECT_STREQ(out, "/tmp/x");
    EXPECT_EQ(KETL_FileAddSlash("/tmp/x", 6, out, sizeof out), KETL_RETURN_OK);
    EXPECT_STREQ(out, "/tmp/x");
    // "/tmp/x" needs six characters and a terminator, one more than the size given.
    EXPECT_EQ(KETL_FileAddSlash("tmp/x", 5, out, 6), KETL_RETURN_FAILED);

    write("x", "1");
    // Starts at a value that is neither answer, so a flag left unwritten would be noticed.
    uint8_t flag = 9;
    // Drops the leading slash; the calls below find the file only if they put it back.
    std::string relative = path("x").substr(1);
    EXPECT_EQ(KETL_FileExistFile(relative.c_str(), &flag), KETL_RETURN_OK);
    EXPECT_EQ(flag, 1);
    // Finding a file where a folder was asked for is a successful call with the answer 0, not a
    // failure.
    EXPECT_EQ(KETL_FileExistFolder(relative.c_str(), &flag), KETL_RETURN_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(KETL_FileExistFolder(dir_.substr(1).c_str(), &flag), KETL_RETURN_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(KETL_FileExistFile(nullptr, &flag), KETL_RETURN_FAILED);
}

TEST_F(FilesTest, CreateAndDelete)
{
    // Fixes the mask so that the permissions expected below, 0644 and 0755, do not depend on the
    // environment. It belongs to the whole process and is put back further down.
    mode_t mask = umask(022);
    uint16_t fd = KETL_FileCreateFile(path("new").c_str());
    ASSERT_NE(fd, 0xFFFF);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A missing parent folder gives 0xFFFF, whereas a null name gives 0.
    EXPECT_EQ(KETL_FileCreateFile(path("missing/new").c_str()), 0xFFFF);
    EXPECT_EQ(KETL_FileCreateFile(nullptr), 0);

    EXPECT_EQ(KETL_FileCreateFolder(path("sub").c_str()), KETL_RETURN_OK);
    ASSERT_EQ(stat(path("sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Creating a folder that already exists is reported as a failure.
    EXPECT_EQ(KETL_FileCreateFolder(path("sub").c_str()), KETL_RETURN_FAILED);
    umask(mask);

    EXPECT_EQ(KETL_FileDeleteFile(path("new").c_str()), KETL_RETURN_OK);
    EXPECT_FALSE(exists("new"));
    EXPECT_EQ(KETL_FileDeleteFile(path("new").c_str()), KETL_RETURN_FAILED);
}

// Renaming a folder takes its content along, and repeating it with the old name fails because
// nothing is there any more.
TEST_F(FilesTest, RenameFolderAndMissingName)
{
    mkdir(path("a").c_str(), 0777);
    write("a/f", "data");
    EXPECT_EQ(KETL_FileRename(path("a").c_str(), path("b").c_str()), KETL_RETURN_OK);
    EXPECT_EQ(read("b/f"), "data");
    EXPECT_FALSE(exists("a"));
    EXPECT_EQ(KETL_FileRename(path("a").c_str(), path("c").c_str()), KETL_RETURN_FAILED);
}

TEST_F(FilesTest, CopyInBlocksAndDeleteTheSource)
{
    // The pattern runs through all 256 byte values, zeros included, before it repeats, so a copy
    // that treated the data as text would show.
    std::string data(1024, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 7);
    write("src", data);
    // The last argument removes the source after the copy; the call with 0 below leaves it in
    // place.
    EXPECT_EQ(KETL_FileCopyFile(path("src").c_str(), path("dst").c_str(), 0, 0, 1), KETL_RETURN_OK);
    EXPECT_EQ(read("dst"), data);
    EXPECT_FALSE(exists("src"));

    write("small", "abc");
    EXPECT_EQ(KETL_FileCopyFile(path("small").c_str(), path("copy").c_str(), 0, 0, 0),
              KETL_RETURN_OK);
    EXPECT_EQ(read("copy"), "abc");
    EXPECT_TRUE(exists("small"));
    EXPECT_EQ(KETL_FileCopyFile(path("none").c_str(), path("x").c_str(), 0, 0, 0),
              KETL_RETURN_FAILED);
}

TEST_F(FilesTest, NoOverwriteWithoutTheFlag)
{
    write("a", "new");
    write("b", "old");
    // The fourth argument allows overwriting. Without it an existing destination makes the call
    // fail and both files keep their content.
    EXPECT_EQ(KETL_FileCopyFile(path("a").c_str(), path("b").c_str(), 0, 0, 0), KETL_RETURN_FAILED);
    EXPECT_EQ(read("a"), "new");
    EXPECT_EQ(read("b"), "old");
    EXPECT_EQ(KETL_FileCopyFile(path("a").c_str(), path("b").c_str(), 0, 1, 0), KETL_RETURN_OK);
    EXPECT_EQ(read("b"), "new");
}

// The third argument decides whether copying a file onto itself counts as success. Either way the
// content must survive, even with overwriting and source deletion both switched on.
TEST_F(FilesTest, CopyOntoItselfLeavesTheFileIntact)
{
    write("self", "keep me");
    EXPECT_EQ(KETL_FileCopyFile(path("self").c_str(), path("self").c_str(), 0, 1, 0),
              KETL_RETURN_FAILED);
    EXPECT_EQ(KETL_FileCopyFile(path("self").c_str(), path("self").c_str(), 1, 1, 1),
              KETL_RETURN_OK);
    EXPECT_EQ(read("self"), "keep me");
    // Another spelling of the same file.
    std::string other = dir_ + "//self";
    // The doubled slash names the same file with different text, so comparing the two names would
    // not be enough to protect it.
    EXPECT_EQ(KETL_FileCopyFile(path("self").c_str(), other.c_str(), 1, 1, 0), KETL_RETURN_OK);
    EXPECT_EQ(read("self"), "keep me");
}

TEST_F(FilesTest, TreeOfFilesAndSubFolderIsDeleted)
{
    mkdir(path("tree").c_str(), 0777);
    mkdir(path("tree/sub").c_str(), 0777);
    write("tree/one", "1");
    write("tree/two", "2");
    write("tree/sub/three", "3");
    // A link inside the tree goes, what it points at stays.
    mkdir(path("outside").c_str(), 0777);
    write("outside/keep", "k");
    // A deletion that followed this link would empty the folder outside the tree.
    ASSERT_EQ(symlink(path("outside").c_str(), path("tree/link").c_str()), 0);

    EXPECT_EQ(KETL_ScanFolderRecursive(path("tree").c_str(), 0), KETL_RETURN_OK);
    KETL_FileDeleteTree(path("tree").c_str());
    EXPECT_FALSE(exists("tree"));
    EXPECT_EQ(read("outside/keep"), "k");
    // Scanning succeeded while the tree existed and must fail now that it is gone.
    EXPECT_EQ(KETL_ScanFolder(path("tree").c_str()), KETL_RETURN_FAILED);
}

// Emptying removes nested folders and files but keeps the folder itself. A missing folder counts
// as already empty, while deleting a missing one fails.
TEST_F(FilesTest, EmptyAndDeleteFolder)
{
    mkdir(path("f").c_str(), 0777);
    mkdir(path("f/g").c_str(), 0777);
    write("f/g/h", "1");
    write("f/i", "2");
    EXPECT_EQ(KETL_FileEmptyFolder(path("f").c_str()), KETL_RETURN_OK);
    EXPECT_TRUE(exists("f"));
    EXPECT_FALSE(exists("f/g"));
    EXPECT_FALSE(exists("f/i"));
    EXPECT_EQ(KETL_FileEmptyFolder(path("missing").c_str()), KETL_RETURN_OK);
    EXPECT_EQ(KETL_FileDeleteFolder(path("f").c_str()), KETL_RETURN_OK);
    EXPECT_FALSE(exists("f"));
    EXPECT_EQ(KETL_FileDeleteFolder(path("f").c_str()), KETL_RETURN_FAILED);
}

class FileSlots : public FilesTest
{
  protected:
    void SetUp() override
    {
        // The base fixture has to run first, since write needs the temporary folder.
        FilesTest::SetUp();
        KETL_IO_Init();
        write("thirty", "0123456789abcdefghijABCDEFGHIJ");
    }
    void TearDown() override
    {
        // Closes whatever a test left open, before the files are removed; closing a free slot
        // merely returns a code that is ignored here.
        for (int32_t i = 0; i < KETL_IO_SLOTS; i++)
            KETL_IO_Close(i);
        FilesTest::TearDown();
    }
};

// From offset 20 of 30 only ten bytes remain, so a request for 100 returns 10. End of file is
// reported right after that read, without a further attempt, and the next read gives 0.
TEST_F(FileSlots, ReadsNeverPassTheEnd)
{
    int32_t slot = KETL_IO_Open(path("thirty").c_str());
    ASSERT_GE(slot, 0);
    EXPECT_EQ(KETL_IO_Seek(slot, 20, KETL_IO_SEEK_SET), 20);
    EXPECT_EQ(KETL_IO_EOF(slot), 0);
    // The zeroed buffer ends the text after the ten bytes read, which lets it be compared as a
    // string.
    char buffer[100] = {};
    EXPECT_EQ(KETL_IO_Read(buffer, 1, 100, slot), 10);
    EXPECT_EQ(std::string(buffer), "ABCDEFGHIJ");
    EXPECT_EQ(KETL_IO_EOF(slot), 1);
    EXPECT_EQ(KETL_IO_Read(buffer, 1, 100, slot), 0);

    struct stat st;
    EXPECT_EQ(KETL_IO_Stat(slot, &st), 0);
    EXPECT_EQ(st.st_size, 30);
    EXPECT_EQ(KETL_IO_Read(nullptr, 1, 1, slot), -1);
    EXPECT_EQ(KETL_IO_Close(slot), KETL_RETURN_OK);
    // The slot number is invalid once closed: a second close, a read and an end-of-file query each
    // report that in their own way.
    EXPECT_EQ(KETL_IO_Close(slot), KETL_RETURN_BAD_SLOT);
    EXPECT_EQ(KETL_IO_Read(buffer, 1, 1, slot), -1);
    EXPECT_EQ(KETL_IO_EOF(slot), -1);
}

// Targets outside the file move to the nearest end: -5 becomes 0, and 10 past the end becomes 30.
// Going back 3 from there gives 27, where the letter is 'H' because 'A' stands at 20.
TEST_F(FileSlots, SeekIsClamped)
{
    int32_t slot = KETL_IO_Open(path("thirty").c_str());
    ASSERT_GE(slot, 0);
    KETL_IO_Seek(slot, 12, KETL_IO_SEEK_SET);
    EXPECT_EQ(KETL_IO_Seek(slot, -5, KETL_IO_SEEK_SET), 0);
    char c = 0;
    EXPECT_EQ(KETL_IO_Read(&c, 1, 1, slot), 1);
    EXPECT_EQ(c, '0');
    EXPECT_EQ(KETL_IO_Seek(slot, 10, KETL_IO_SEEK_END), 30);
    EXPECT_EQ(KETL_IO_EOF(slot), 1);
    EXPECT_EQ(KETL_IO_Seek(slot, -3, KETL_IO_SEEK_CUR), 27);
    EXPECT_EQ(KETL_IO_Read(&c, 1, 1, slot), 1);
    EXPECT_EQ(c, 'H');
    // An unknown origin is refused with -1, as is the slot number 10 on the next line.
    EXPECT_EQ(KETL_IO_Seek(slot, 0, 3), -1);
    EXPECT_EQ(KETL_IO_Seek(10, 0, KETL_IO_SEEK_SET), -1);
}

// Slots are handed out from the lowest free number, so after slot 4 is closed in a full table the
// next open gets 4 again. The same file may be open in several slots at once.
TEST_F(FileSlots, AnEleventhOpenIsRefused)
{
    for (int i = 0; i < KETL_IO_SLOTS; i++)
        EXPECT_EQ(KETL_IO_Open(path("thirty").c_str()), i);
    EXPECT_EQ(KETL_IO_Open(path("thirty").c_str()), -1);
    KETL_IO_Close(4);
    EXPECT_EQ(KETL_IO_Open(path("thirty").c_str()), 4);
    EXPECT_EQ(KETL_IO_Open(nullptr), -1);
}

// A failed open must not use up a slot, so the next successful one still gets 0.
TEST_F(FileSlots, MissingFileLeavesTheSlotFree)
{
    EXPECT_EQ(KETL_IO_Open(path("none").c_str()), -1);
    EXPECT_EQ(KETL_IO_Open(path("thirty").c_str()), 0);
}
} // namespace
