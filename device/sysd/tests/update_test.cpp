#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "daemon_board.h"
#include "kfw_image.h"
#include "update.h"

namespace
{

using mireld_testing::DaemonBoard;

std::string kfw(uint32_t major, uint32_t minor, uint32_t patch)
{
    kfw_testing::Image image;
    image.version[0] = major;
    image.version[1] = minor;
    image.version[2] = patch;
    image.sections = {kfw_testing::Section{1, "bootloader"}, kfw_testing::Section{13, "root"}};
    return image.build();
}

class Updates : public DaemonBoard
{
  protected:
    void SetUp() override
    {
        DaemonBoard::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Keeps the daemon in INITIAL: updates are watched there too.
        tree_->write("/data/modprobe.status", "1\n");
    }
    bool logged(const char *text)
    {
        return turn_until([text] { return qlog_record_logged(text) != 0; });
    }
};

TEST_F(Updates, CandidatesInTheUpdateFolder)
{
    tree_->write("/update/bad.kfw", "not a firmware file");
    tree_->write("/update/old.kfw", kfw(1, 2, 2));
    start();
    EXPECT_FALSE(tree_->exists("/update/bad.kfw"));
    EXPECT_TRUE(tree_->exists("/update/old.kfw"));
    EXPECT_TRUE(qlog_record_logged("ignoring older version update '/update/old.kfw'\n"));
}

TEST_F(Updates, AnEqualVersionUnderAnotherNameIsTriggeredAndAFailingInstallerGivesUp)
{
    tree_->write("/data/update/update.etron", "");
    tree_->write("/data/update/keep", "");
    start();
    tree_->write("/update/upload.kfw", kfw(1, 2, 3));
    ASSERT_TRUE(logged("cannot trigger update\n"));
    EXPECT_FALSE(tree_->exists("/data/update/update.etron"));
    EXPECT_TRUE(tree_->exists("/data/update/keep"));
    EXPECT_EQ(count_logged("volinst_setup_trigger() failed... retrying in 2s\n"), 10);
    EXPECT_TRUE(qlog_record_logged("moving file '/update/upload.kfw' to '/update/wheelix_update.kfw'\n"));
    EXPECT_FALSE(tree_->exists(UPDATE_FIXED_PATH));
    EXPECT_FALSE(tree_->exists(UPDATE_STATUS_FILE));
    EXPECT_EQ(prop("sys.ctl"), "");
}

TEST_F(Updates, AtBootAnInstalledUpdateBlinksGreenAndEmptiesTheFolder)
{
    tree_->write(UPDATE_STATUS_FILE, "UPDT_REFLASH_TRIGGERED\n");
    tree_->write(UPDATE_FIXED_PATH, kfw(1, 2, 3));
    tree_->write("/update/other", "x");
    const std::string sentinel = tree_->root() + ".sentinel";
    ::mkdir(sentinel.c_str(), 0755);
    std::ofstream(sentinel + "/keep") << "keep";
    ASSERT_EQ(symlink(sentinel.c_str(), tree_->path("/update/link").c_str()), 0);
    start();
    EXPECT_TRUE(showed("_GG_:200/____:200", 3));
    EXPECT_FALSE(tree_->exists("/update/link"));
    EXPECT_EQ(access((sentinel + "/keep").c_str(), F_OK), 0);
    unlink((sentinel + "/keep").c_str());
    rmdir(sentinel.c_str());
    EXPECT_FALSE(tree_->exists(UPDATE_FIXED_PATH));
    EXPECT_FALSE(tree_->exists("/update/other"));
    EXPECT_FALSE(tree_->exists(UPDATE_STATUS_FILE));
}

TEST_F(Updates, UninhibitingScansBothFolders)
{
    set("inhibit.update", "1");
    tree_->write("/update/bad.kfw", "x");
    tree_->write("/data/ftp/internal_000/bad.kfw", "x");
    start();
    EXPECT_TRUE(tree_->exists("/update/bad.kfw"));
    set("inhibit.update", "0");
    ASSERT_TRUE(turn_until([&] {
        return !tree_->exists("/update/bad.kfw") && !tree_->exists("/data/ftp/internal_000/bad.kfw");
    }));
}

class StorageUpdates : public Updates
{
  protected:
    void SetUp() override
    {
        Updates::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        unlink(tree_->path("/data/modprobe.status").c_str());
    }
};

TEST_F(StorageUpdates, AStorageFileNamedLikeACommandIsCopiedWithoutAShell)
{
    const std::string name = "a;touch x;'b.kfw";
    reach_working();
    tree_->write("/data/ftp/internal_000/" + name, kfw(1, 3, 0));
    ASSERT_TRUE(logged("cannot trigger update\n"));
    EXPECT_TRUE(qlog_record_logged("KFW '/update/wheelix_update.kfw' has version 1.3.0 >= 1.2.3 (current)\n"));
    EXPECT_FALSE(tree_->exists("/data/ftp/internal_000/" + name));
    EXPECT_FALSE(tree_->exists("/x"));
    EXPECT_NE(access("x", F_OK), 0);
}

TEST_F(StorageUpdates, ASecondStorageCandidateWaits)
{
    reach_working();
    tree_->write("/data/ftp/internal_000/first.kfw", kfw(1, 3, 0));
    tree_->write("/data/ftp/internal_000/second.kfw", kfw(1, 3, 0));
    // Both seen before the loop serves the first: only the first is taken.
    update_consider(ctx_, USER_STORAGE, "first.kfw");
    update_consider(ctx_, USER_STORAGE, "second.kfw");
    EXPECT_STREQ(ctx_->pending_update, "/data/ftp/internal_000/first.kfw");
    EXPECT_TRUE(tree_->exists("/data/ftp/internal_000/second.kfw"));
}

} // namespace
