/*
 * Lays firmware images and other entries in the update folder and the user storage, then checks
 * what the daemon logs, deletes, moves or leaves alone. kfw() builds images to compare with the
 * running version, 1.2.3. Updates holds the daemon in its initial state, and StorageUpdates lifts
 * that hold so that reach_working() can go further. Entries laid before start() are met by the
 * scan at start, and later ones by the folder watch. turn_until() and logged() turn the daemon's
 * loop until a condition holds, and a case that starts several daemons finishes one before the
 * next.
 */
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon_board.h"
#include "kfw_image.h"
#include "refused_call.h"
#include "small_disk.h"
#include "update.h"

namespace
{

using mireld_testing::DaemonBoard;

// root_bytes sets the size of the second section, so a case can make an image too big for a small
// disk: 100 << 10 gives 102400 bytes of it, against a disk of 65536.
std::string kfw(uint32_t major, uint32_t minor, uint32_t patch, size_t root_bytes = 4)
{
    kfw_testing::Image image;
    image.version[0] = major;
    image.version[1] = minor;
    image.version[2] = patch;
    image.sections = {kfw_testing::Section{1, "bootloader"},
                      kfw_testing::Section{13, std::string(root_bytes, 'r')}};
    return image.build();
}

// A small disk of the case's user namespace takes files only from ids mapped there: "" once the
// case's ids (those it was started with) are mapped to themselves, else what was refused.
std::string own_ids_mapped()
{
    // The stream buffers the text, so a refusal by the kernel may show only when it is flushed.
    // That is why the file is closed before the state is read.
    const auto write = [](const char *file, const std::string &text) {
        std::ofstream out(file);
        out << text;
        out.close();
        return !out.fail();
    };
    // The auxiliary vector keeps the ids from the program's start. Inside a new user namespace
    // with no mapping yet, getuid() would give the overflow id instead.
    const std::string uid = std::to_string(getauxval(AT_UID));
    const std::string gid = std::to_string(getauxval(AT_GID));
    // The order matters: without privileges the kernel refuses gid_map until setgroups is set to
    // "deny". The first refused write ends the chain, which leaves its errno for the message.
    if (!write("/proc/self/uid_map", uid + " " + uid + " 1\n") ||
        !write("/proc/self/setgroups", "deny") ||
        !write("/proc/self/gid_map", gid + " " + gid + " 1\n"))
        return std::string("its ids mapped: ") + strerror(errno);
    return {};
}

// "" once the file (a host path) has a mount of its own over it, else what was refused.
std::string busy(const std::string &file)
{
    // A mount namespace of the case's own comes first, so that the bind mount below does not reach
    // the host.
    if (std::string refused = testing_board::private_mounts(); !refused.empty())
        return refused;
    const std::string over = file + ".over";
    std::ofstream(over) << "over";
    // Deleting or renaming a mount point fails with EBUSY, which gives the cases an entry that
    // cannot be moved. The file has to exist already, as a bind mount needs its target.
    if (mount(over.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "a bind mount on " + file + ": " + strerror(errno);
    return {};
}

// Opens the FIFOs for writing once a bound has passed, so that a daemon waiting to read one is
// let go and the case fails instead of hanging.
class FifoRelease
{
  public:
    FifoRelease(std::vector<std::string> fifos, std::chrono::milliseconds bound)
        : thread_([this, fifos, bound] {
              std::unique_lock<std::mutex> lock(mutex_);
              // True means that the destructor set done_ within the bound, so the FIFOs are left
              // alone. False means that the time ran out.
              if (done_cv_.wait_for(lock, bound, [this] { return done_; }))
                  return;
              released_ = true;
              for (const std::string &fifo : fifos) {
                  // With O_NONBLOCK the open fails at once when nobody is reading, so this thread
                  // cannot hang itself. When a reader is waiting, the open lets it go on, and the
                  // close then gives it end of file.
                  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0)
                      close(fd);
              }
          })
    {
    }
    ~FifoRelease()
    {
        {
            // Set under the lock, so the change cannot fall between the thread's test of done_ and
            // its going to sleep, where the notification would be lost.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        // The thread uses the members above, so it has to end before they are destroyed.
        thread_.join();
    }
    // Whether the bound passed while the daemon was still at it.
    bool released() const { return released_; }

  private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    // Atomic because the test reads it without the lock while the thread may be writing it.
    std::atomic<bool> released_{false};
    // Declared last on purpose: members are built in this order, and the thread uses the mutex,
    // the condition and both flags as soon as it runs.
    std::thread thread_;
};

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
    // Gives the result of turn_until, so a line already in the record counts too. Cases that reuse
    // a line clear the record first.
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
    // Checked right after start(), with no turn of the loop: the scan at start has already judged
    // both files. 1.2.2 is below 1.2.3, so the older image is ignored, but it is not deleted.
    EXPECT_FALSE(tree_->exists("/update/bad.kfw"));
    EXPECT_TRUE(tree_->exists("/update/old.kfw"));
    EXPECT_TRUE(qlog_record_logged("ignoring older version update '/update/old.kfw'\n"));
}

TEST_F(Updates, AnEqualVersionUnderAnotherNameIsTriggeredAndAFailingInstallerGivesUp)
{
    tree_->write("/data/update/update.etron", "");
    tree_->write("/data/update/keep", "");
    start();
    // Written after the start, so it arrives through the watch. 1.2.3 equals the running version
    // and still counts as an update.
    tree_->write("/update/upload.kfw", kfw(1, 2, 3));
    // This line comes when the daemon gives up, so the retries counted below are complete.
    ASSERT_TRUE(logged("cannot trigger update\n"));
    EXPECT_FALSE(tree_->exists("/data/update/update.etron"));
    EXPECT_TRUE(tree_->exists("/data/update/keep"));
    EXPECT_EQ(count_logged("volinst_setup_trigger() failed... retrying in 2s\n"), 10);
    EXPECT_TRUE(
        qlog_record_logged("moving file '/update/upload.kfw' to '/update/wheelix_update.kfw'\n"));
    // Giving up removes both the image and its status file, and asks for no reboot.
    EXPECT_FALSE(tree_->exists(UPDATE_FIXED_PATH));
    EXPECT_FALSE(tree_->exists(UPDATE_STATUS_FILE));
    EXPECT_EQ(prop("sys.ctl"), "");
}

TEST_F(Updates, AtBootAnInstalledUpdateBlinksGreenAndEmptiesTheFolder)
{
    // The status file left by the run before makes this start the one after an installation.
    tree_->write(UPDATE_STATUS_FILE, "UPDT_REFLASH_TRIGGERED\n");
    tree_->write(UPDATE_FIXED_PATH, kfw(1, 2, 3));
    tree_->write("/update/other", "x");
    // The folder lies beside the board's root, not in it, and is reached through a link in the
    // update folder. Cleaning must remove the link without following it, or the file "keep" would
    // be lost.
    const std::string sentinel = tree_->root() + ".sentinel";
    ::mkdir(sentinel.c_str(), 0755);
    std::ofstream(sentinel + "/keep") << "keep";
    ASSERT_EQ(symlink(sentinel.c_str(), tree_->path("/update/link").c_str()), 0);
    start();
    EXPECT_TRUE(showed("_GG_:200/____:200", 3));
    EXPECT_FALSE(tree_->exists("/update/link"));
    EXPECT_EQ(access((sentinel + "/keep").c_str(), F_OK), 0);
    // Outside the board's tree, so the case removes it itself.
    unlink((sentinel + "/keep").c_str());
    rmdir(sentinel.c_str());
    EXPECT_FALSE(tree_->exists(UPDATE_FIXED_PATH));
    EXPECT_FALSE(tree_->exists("/update/other"));
    EXPECT_FALSE(tree_->exists(UPDATE_STATUS_FILE));
}

TEST_F(Updates, ACleaningThatLeavesEntriesIsLoggedAndTheInstalledImageGoes)
{
    tree_->write(UPDATE_STATUS_FILE, "UPDT_REFLASH_TRIGGERED\n");
    tree_->write(UPDATE_FIXED_PATH, kfw(1, 2, 3));
    tree_->write("/update/busy", "");
    // The mount keeps this one entry from being deleted, and the cleaning has to go on past it to
    // the installed image.
    if (const std::string refused = busy(tree_->path("/update/busy")); !refused.empty())
        GTEST_SKIP() << "an entry that stays needs " << refused;
    start();
    EXPECT_TRUE(showed("_GG_:200/____:200", 3));
    EXPECT_EQ(count_logged("cannot clean /update: some of its entries stay\n"), 1);
    EXPECT_FALSE(tree_->exists(UPDATE_FIXED_PATH));
    EXPECT_FALSE(tree_->exists(UPDATE_STATUS_FILE));
}

TEST_F(Updates, AnUnfinishedCopyIntoPlaceIsRemovedAtStart)
{
    // The image is whole and newer than 1.2.3, so it would be a good update under another name.
    // The suffix alone marks it as a copy that was not finished.
    const std::string temporary = std::string(UPDATE_FIXED_PATH) + ".tmp";
    // Whole or cut short: its source is still on the user storage.
    tree_->write(temporary, kfw(1, 3, 0));
    start();
    EXPECT_FALSE(tree_->exists(temporary));
    EXPECT_EQ(count_logged("removing the unfinished copy '/update/wheelix_update.kfw.tmp'\n"), 1);
    EXPECT_FALSE(tree_->exists(UPDATE_FIXED_PATH));
}

TEST_F(Updates, AMissingUpdateFolderIsMadeOnceAndTheDaemonStarts)
{
    // rmdir takes just an empty folder, so the assertion also shows that nothing was in it.
    ASSERT_EQ(rmdir(tree_->path(UPDATE_FOLDER).c_str()), 0);
    start();
    struct stat st;
    ASSERT_EQ(stat(tree_->path(UPDATE_FOLDER).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask can be read only by setting another, so the second call puts it back.
    const mode_t mask = umask(0);
    umask(mask);
    // 07777 drops the file type bits. A mask of 027, for instance, makes the expected mode 0750.
    EXPECT_EQ(st.st_mode & 07777, 0755u & ~mask);
    EXPECT_EQ(count_logged("created missing /update\n"), 1);
    // The folder is watched: an upload into it is taken.
    tree_->write("/update/upload.kfw", kfw(1, 2, 3));
    EXPECT_TRUE(logged("moving file '/update/upload.kfw' to '/update/wheelix_update.kfw'\n"));
}

TEST_F(Updates, WhatStandsInPlaceOfTheUpdateFolderIsMovedAsideAndTheDaemonStarts)
{
    const std::string folder = tree_->path(UPDATE_FOLDER);
    const std::string aside = folder + ".invalid";
    const struct Case {
        const char *name;
        // A plain function pointer, so the lambdas capture nothing and get the folder's path as an
        // argument.
        void (*lay)(const std::string &folder);
    } cases[] = {
        {"a dangling link",
         [](const std::string &f) { ASSERT_EQ(symlink("/nowhere", f.c_str()), 0); }},
        {"a file", [](const std::string &f) { std::ofstream(f) << "x"; }},
        {"a link to a file",
         [](const std::string &f) {
             std::ofstream(f + ".target") << "x";
             ASSERT_EQ(symlink((f + ".target").c_str(), f.c_str()), 0);
         }},
        // What it names lies outside the board's update folder: left as it is.
        {"a link to a folder",
         [](const std::string &f) {
             std::filesystem::create_directory(f + ".elsewhere");
             std::ofstream(f + ".elsewhere/bad.kfw") << "not a firmware file";
             ASSERT_EQ(symlink((f + ".elsewhere").c_str(), f.c_str()), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // On a link this removes the link and not what it names, so the folder elsewhere lives
        // through the rounds.
        std::filesystem::remove_all(folder);
        // An aside entry left by the last round would push the daemon on to the name
        // "/update.invalid.1".
        std::filesystem::remove(aside);
        c.lay(folder);
        qlog_record_clear();
        start();
        // Also catches a failed assertion in lay(), which returns from the lambda alone.
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(qlog_record_logged("'/update' is not a folder: moved to '/update.invalid'\n"));
        EXPECT_TRUE(qlog_record_logged("created missing /update\n"));
        struct stat st;
        // lstat looks at the entry itself: stat would fail on the dangling link that was moved
        // here. Below, it shows that the new folder is a real one and not a link to one.
        EXPECT_EQ(lstat(aside.c_str(), &st), 0);
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The folder is watched.
        tree_->write("/update/upload.kfw", kfw(1, 2, 3));
        EXPECT_TRUE(logged("moving file '/update/upload.kfw' to '/update/wheelix_update.kfw'\n"));
        mireld_finish(ctx_);
        ctx_ = nullptr;
    }
    // Both the invalid file and the absence of an image show that nothing worked through the link
    // into the folder it names.
    EXPECT_TRUE(std::filesystem::exists(folder + ".elsewhere/bad.kfw"));
    EXPECT_FALSE(std::filesystem::exists(folder + ".elsewhere/wheelix_update.kfw"));
}

TEST_F(Updates, WhatStandsInPlaceOfTheUpdateFolderTakesAFreeAsideName)
{
    const std::string folder = tree_->path(UPDATE_FOLDER);
    const std::string aside = folder + ".invalid";
    const struct Case {
        const char *name;
        int folders_aside; // "/update.invalid", then ".1" and on
        bool older_file;   // "/update.invalid" an older file instead
        const char *said;
    } cases[] = {
        {"an older aside folder", 1, false,
         "'/update' is not a folder: moved to '/update.invalid.1'\n"},
        {"an older aside file", 0, true,
         "'/update' is not a folder: moved to '/update.invalid.1'\n"},
        {"two older aside folders", 2, false,
         "'/update' is not a folder: moved to '/update.invalid.2'\n"},
        {"every aside name taken", 10, false,
         "'/update' is not a folder and '/update.invalid' to '/update.invalid.9' are all taken: "
         "it stays, and no upload lands until it is removed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ten names in all: n = 0 is the bare "/update.invalid", and 1 to 9 are its numbered
        // forms. With folders_aside at 10, none is free.
        for (int n = 0; n < 10; n++)
            std::filesystem::remove_all(n == 0 ? aside : aside + "." + std::to_string(n));
        std::filesystem::remove_all(folder);
        std::ofstream(folder) << "in the way";
        for (int n = 0; n < c.folders_aside; n++)
            std::filesystem::create_directory(n == 0 ? aside : aside + "." + std::to_string(n));
        if (c.older_file)
            std::ofstream(aside) << "older";
        qlog_record_clear();
        start();
        if (HasFatalFailure())
            return;
        EXPECT_EQ(count_logged(c.said), 1);
        // With no free name the file stays in the way, so no folder is made and "/update" is still
        // not a directory.
        const bool moved = c.folders_aside < 10;
        EXPECT_EQ(count_logged("created missing /update\n"), moved ? 1 : 0);
        EXPECT_EQ(std::filesystem::is_directory(folder), moved);
        // rename() silently replaces an existing file, so the old content shows that the name was
        // found taken rather than overwritten.
        if (c.older_file) {
            EXPECT_EQ(tree_->read("/update.invalid"), "older");
        }
        mireld_finish(ctx_);
        ctx_ = nullptr;
    }
}

TEST_F(Updates, AMoveAsideThatFailsIsLoggedAsFailed)
{
    // The folder has to go first, as a file is to stand at its path.
    std::filesystem::remove_all(tree_->path(UPDATE_FOLDER));
    tree_->write(UPDATE_FOLDER, "in the way");
    // A mount point cannot be renamed.
    if (const std::string refused = busy(tree_->path(UPDATE_FOLDER)); !refused.empty())
        GTEST_SKIP() << "a busy /update needs " << refused;
    start();
    EXPECT_EQ(count_logged("'/update' is not a folder and cannot be moved to '/update.invalid': "
                           "Device or resource busy: it stays, and no upload lands until it is "
                           "removed\n"),
              1);
    // A failed move must not be reported as done as well, and no folder can be made while the file
    // is there.
    EXPECT_EQ(count_logged("'/update' is not a folder: moved to '/update.invalid'\n"), 0);
    EXPECT_EQ(count_logged("created missing /update\n"), 0);
    EXPECT_FALSE(tree_->exists("/update.invalid"));
}

TEST_F(Updates, AnUpdateFolderThatCannotBeWatchedLeavesItsCandidatesToTheStartsScan)
{
    tree_->write("/update/upload.kfw", kfw(1, 2, 3));
    // The daemon starts on a thread whose watches the kernel refuses, as when the user's
    // watches are spent; the loop then turns on this thread.
    std::string refused;
    int started = -1;
    // A seccomp filter holds for the thread that installs it, so the refusal ends with this one
    // and the test's own thread keeps its watches.
    std::thread([&] {
        refused = testing_board::refuse_call(SYS_inotify_add_watch, ENOSPC);
        // A try with a watch of its own: if it succeeds, the filter is not working and the case is
        // skipped. The daemon is not started then, and started stays at -1.
        const int probe = inotify_init1(IN_CLOEXEC);
        if (refused.empty() && inotify_add_watch(probe, "/", IN_CREATE) >= 0)
            refused = "a seccomp filter in force";
        close(probe);
        if (refused.empty())
            started = mireld_start(&ctx_);
    }).join();
    if (!refused.empty())
        GTEST_SKIP() << "a watch the kernel refuses needs " << refused;
    ASSERT_EQ(started, MIRELD_STARTED);
    EXPECT_EQ(count_logged("inotify_add_watch(/update): No space left on device\n"), 1);
    // With no watch on the folder, the scan at start is what found the upload. The loop then
    // serves it.
    EXPECT_TRUE(logged("moving file '/update/upload.kfw' to '/update/wheelix_update.kfw'\n"));
}

TEST_F(Updates, InAReadOnlyFolderTheLogSaysWhatStays)
{
    tree_->write("/update/bad.kfw", "not a firmware file");
    tree_->write("/update/upload.kfw", kfw(1, 2, 3));
    ASSERT_EQ(mkfifo(tree_->path("/update/pipe.kfw").c_str(), 0644), 0);
    // Made read-only after the files are laid, as they could not be written later.
    BOARD_READ_ONLY_OR_SKIP(tree_->path(UPDATE_FOLDER));
    start();
    const char *const said[] = {
        "invalid KFW file '/update/bad.kfw'\n",
        "cannot delete '/update/bad.kfw': Read-only file system\n",
        "cannot delete '/update/pipe.kfw': Read-only file system\n",
        "'/update/pipe.kfw' is not a regular file: kept\n",
        "moving file '/update/upload.kfw' to '/update/wheelix_update.kfw'\n",
        "cannot move '/update/upload.kfw' to '/update/wheelix_update.kfw': Read-only file system\n",
    };
    // Once for every line: the pipe is reported as kept because its deletion failed, and the line
    // that claims a deletion must be missing.
    for (const char *line : said)
        EXPECT_EQ(count_logged(line), 1) << line;
    EXPECT_EQ(count_logged("'/update/pipe.kfw' is not a regular file: deleted\n"), 0);
    for (const char *kept : {"/update/bad.kfw", "/update/upload.kfw", "/update/pipe.kfw"})
        EXPECT_TRUE(tree_->exists(kept)) << kept;
}

TEST_F(Updates, ACandidateLargerThanAnyFirmwareIsRefusedUnread)
{
    // The user storage's largest image bounds every firmware; sparse files, so that reading
    // the larger one whole would take minutes. The huge one is 1 TiB, or the largest file a
    // 32-bit off_t (the board's) can stand for.
    const off_t huge = static_cast<off_t>(
        std::min<intmax_t>(intmax_t(1) << 40, std::numeric_limits<off_t>::max()));
    const struct Case {
        const char *name;
        off_t size;
        bool refused_unread;
    } cases[] = {
        {"/update/largest.kfw", off_t(33) << 20, false},
        {"/update/larger.kfw", (off_t(33) << 20) + 1, true},
        {"/update/huge.kfw", huge, true},
    };
    for (const Case &c : cases) {
        // truncate lengthens the valid image with a hole, so the two larger sizes start with a
        // good header. They must be refused by size, before their content counts.
        std::ofstream(tree_->path(c.name)) << kfw(1, 2, 3);
        ASSERT_EQ(truncate(tree_->path(c.name).c_str(), c.size), 0) << c.name;
    }
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string larger = std::string("KFW file '") + c.name + "' of " +
                                   std::to_string(c.size) +
                                   " bytes is larger than any firmware (34603008)\n";
        // The limit itself is allowed: 33 << 20 is 34603008 and gets read, while 34603009 is
        // refused unread. All three end as invalid and are deleted.
        EXPECT_EQ(count_logged(larger.c_str()), c.refused_unread ? 1 : 0);
        EXPECT_EQ(count_logged((std::string("invalid KFW file '") + c.name + "'\n").c_str()), 1);
        EXPECT_FALSE(tree_->exists(c.name));
    }
}

TEST_F(Updates, OnlyRegularFilesAreTakenFromTheUpdateFolder)
{
    // The status file is read at start as well, so a FIFO in its place could block the daemon just
    // like a candidate.
    const std::vector<std::string> fifos = {tree_->path("/update/pipe.kfw"),
                                            tree_->path(UPDATE_STATUS_FILE)};
    for (const std::string &fifo : fifos)
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    tree_->mkdir("/update/folder.kfw");
    ASSERT_EQ(symlink("/nowhere.kfw", tree_->path("/update/gone.kfw").c_str()), 0);
    {
        // The start with an empty folder takes well under a second; a FIFO opened for reading
        // would hold it until a writer came.
        FifoRelease release(fifos, std::chrono::seconds(10));
        start();
        EXPECT_FALSE(release.released()) << "the start waited on a FIFO";
    }
    EXPECT_FALSE(tree_->exists("/update/pipe.kfw"));
    EXPECT_FALSE(tree_->exists(UPDATE_STATUS_FILE));
    struct stat st;
    // lstat, because the link dangles: stat would fail whether or not the link was still there.
    EXPECT_NE(lstat(tree_->path("/update/gone.kfw").c_str(), &st), 0);
    EXPECT_TRUE(std::filesystem::is_directory(tree_->path("/update/folder.kfw")));
    EXPECT_TRUE(qlog_record_logged("'/update/pipe.kfw' is not a regular file: deleted\n"));
    EXPECT_TRUE(qlog_record_logged("'/update/folder.kfw' is not a regular file: left alone\n"));
    EXPECT_TRUE(qlog_record_logged("'/update/gone.kfw' is not a regular file: deleted\n"));
    // The folder left there holds no reboot back.
    EXPECT_EQ(update_pending_count(), 0);

    // A FIFO closed after writing reaches the watch: it is not waited on either.
    const std::string late = tree_->path("/update/late.kfw");
    ASSERT_EQ(mkfifo(late.c_str(), 0644), 0);
    {
        FifoRelease release({late}, std::chrono::seconds(10));
        // On Linux, opening a FIFO for both reading and writing does not wait for a peer. Closing
        // it then counts as the close of a writer, which the watch reports.
        const int fd = open(late.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_TRUE(turn_until([&] { return !tree_->exists("/update/late.kfw"); }));
        EXPECT_FALSE(release.released()) << "the loop waited on a FIFO";
    }
    // A valid upload arriving afterwards is still handled.
    tree_->write("/update/upload.kfw", kfw(1, 2, 3));
    EXPECT_TRUE(logged("moving file '/update/upload.kfw' to '/update/wheelix_update.kfw'\n"));
}

TEST_F(Updates, UninhibitingScansBothFolders)
{
    set("inhibit.update", "1");
    tree_->write("/update/bad.kfw", "x");
    tree_->write("/data/ftp/internal_000/bad.kfw", "x");
    start();
    // The invalid file is still there, so nothing was scanned while updates were inhibited.
    EXPECT_TRUE(tree_->exists("/update/bad.kfw"));
    set("inhibit.update", "0");
    // Neither file is written again, so no watch can report them. Their removal shows that lifting
    // the inhibition scans both folders.
    ASSERT_TRUE(turn_until([&] {
        return !tree_->exists("/update/bad.kfw") &&
               !tree_->exists("/data/ftp/internal_000/bad.kfw");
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
        // Removes the file that holds the daemon in its initial state, before a case starts it.
        unlink(tree_->path("/data/modprobe.status").c_str());
    }
};

TEST_F(StorageUpdates, AStorageFileNamedLikeACommandIsCopiedWithoutAShell)
{
    // Passed through a shell, this name would split at the semicolons and run "touch x". The
    // checks at the end look for that file both on the board and in the current directory.
    const std::string name = "a;touch x;'b.kfw";
    reach_working();
    tree_->write("/data/ftp/internal_000/" + name, kfw(1, 3, 0));
    ASSERT_TRUE(logged("cannot trigger update\n"));
    EXPECT_TRUE(qlog_record_logged(
        "KFW '/update/wheelix_update.kfw' has version 1.3.0 >= 1.2.3 (current)\n"));
    EXPECT_FALSE(tree_->exists("/data/ftp/internal_000/" + name));
    EXPECT_FALSE(tree_->exists("/x"));
    EXPECT_NE(access("x", F_OK), 0);
}

// The daemon's own failures are no fault of the file: the user's upload stays on the storage,
// the cause and what stays in the log, and the update folder holds nothing of it.
TEST_F(StorageUpdates, AFailedCopyIntoPlaceKeepsTheUsersFile)
{
    const std::string update = tree_->path(UPDATE_FOLDER);
    const struct Case {
        const char *name;
        // Returns "" once the obstacle stands, or else what the system refused, which becomes the
        // reason for the skip.
        std::string (*lay)(const std::string &update);
        const char *cause;
    } cases[] = {
        {"no room",
         [](const std::string &u) {
             // The ids are mapped before the disk is mounted, or it would refuse the files written
             // to it.
             const std::string refused = own_ids_mapped();
             return refused.empty() ? testing_board::small_disk(u, 64 << 10) : refused;
         },
         "No space left on device"},
        {"a read-only folder", [](const std::string &u) { return testing_board::read_only(u); },
         "Read-only file system"},
        // The copy is whole; the rename into place fails.
        {"a folder at the fixed name",
         [](const std::string &u) {
             // rename() cannot put a file over a folder and fails with EISDIR, at a point where
             // the copy has already been written.
             std::filesystem::create_directories(u + "/wheelix_update.kfw/held");
             return std::string();
         },
         "Is a directory"},
    };
    const std::string name = "/data/ftp/internal_000/upload.kfw";
    const std::string upload = kfw(1, 3, 0, 100 << 10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (const std::string refused = c.lay(update); !refused.empty())
            GTEST_SKIP() << c.name << " needs " << refused;
        // Cleared before the daemon starts, so that the line awaited below belongs to this round.
        qlog_record_clear();
        reach_working();
        if (HasFatalFailure())
            return;
        tree_->write(name, upload);
        const std::string said =
            "cannot move '" + name + "' into place: " + c.cause + ": the file stays\n";
        EXPECT_TRUE(logged(said.c_str()));
        EXPECT_EQ(tree_->read(name), upload);
        // A failed move has to take its partial or whole copy with it.
        EXPECT_FALSE(tree_->exists(std::string(UPDATE_FIXED_PATH) + ".tmp"));
        // Asks for a regular file rather than for existence, since the last case leaves its own
        // folder at this name.
        EXPECT_FALSE(std::filesystem::is_regular_file(tree_->path(UPDATE_FIXED_PATH)));
        mireld_finish(ctx_);
        ctx_ = nullptr;
        // The daemon is finished first, then the mount goes, as the removals below would fail on a
        // read-only folder. In the last case nothing is mounted and the failed call does no harm.
        umount2(update.c_str(), MNT_DETACH);
        std::filesystem::remove_all(tree_->path(UPDATE_FIXED_PATH));
        // The upload outlives the failure by design, and the next daemon would find it at its
        // start.
        unlink(tree_->path(name).c_str());
    }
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
